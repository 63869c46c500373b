// Recovery spanning: after a split's last section, its recovery sections, one per disk, from
// which a join rebuilds lost or damaged sections.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drive_number.h"
#include "platform/files.h"
#include "sections/check_record.h"
#include "sections/recovery_record.h"

// Writes Options.Recovery_Sections recovery sections of the set whose sections (Sections, laid
// out over Source, each with its digest) went out as Record names them, on disks asked for one by
// one in the drive T_Disk, none of them one that holds a part of the set. Each is flushed, read
// back and checked like a section, and its check file written beside it. The source is read again
// for them, and checked to be what the sections hold. True once all are written; false, after one
// line that says why, when the user stopped, the source changed, or the set has too many sections.
bool Write_Recovery_Sections(Span_File& Source, const Check_Record& Record,
                             const std::vector<Recovered_Section>& Sections, Drive_Number T_Disk,
                             Span_File& Target, Span_File& Check);

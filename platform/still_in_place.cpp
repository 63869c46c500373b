// Still in place, by the identity of the folder a file was created in.
#include "platform/still_in_place.h"

#include "platform/inside/error_numbers.h"
#include "platform/inside/host_names.h"

Place Still_In_Place(const Span_File& F) {
  if (!F.Created || F.Folder_Fd < 0) return Place::Changed;
  Host_Name Where;
  // A drive that holds no disk now has changed; one that cannot be looked at may not have.
  if (uint16_t E = Host_Name_Of(F.Name, Where))
    return E == Error_Invalid_Drive || E == Error_Drive_Not_Ready ? Place::Changed : Place::Unknown;
  Entry_Info Now = look_at(folder_of(Where), true);
  if (Now.Kind == Entry_Kind::None) return nothing_there() ? Place::Changed : Place::Unknown;
  File_Id Then = identity_of_open_folder(F.Folder_Fd);
  if (Then == File_Id{}) return Place::Unknown;
  return Now.Kind == Entry_Kind::Folder && Now.Id == Then ? Place::Same : Place::Changed;
}

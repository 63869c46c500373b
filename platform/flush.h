// Flushing: what was written put on its medium before the user is told to change the disk. Used
// inside platform/ only.
#pragma once

// Puts the bytes of the written file File on its medium, then its entry in the folder Folder (see
// flush_folder), and drops the file's pages from memory. False with errno when a flush failed.
bool put_on_medium(int File, int Folder);

// Puts a folder's entries on the medium: the folder itself where it can be opened for that (it may
// lack read permission, or no descriptor be left), else the whole volume that holds File, or with
// no File (-1) every volume. False with errno when the flush failed.
bool flush_folder(int Folder, int File);

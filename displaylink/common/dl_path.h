// Path helpers of the display link libraries.
#pragma once

#include <sys/types.h>

#include <string>

namespace dlink {

// Folder of a path: the text up to its last '/'. An empty text and the root
// stay as they are; a text without '/' becomes empty.
std::string folder_of(const std::string &path);
// Joins a folder and a relative name. Backslashes in `name` are taken as
// folder separators and leading separators of `name` are dropped.
std::string path_join(const std::string &folder, const std::string &name);
// Folder of the running executable ("" when unknown).
std::string exe_folder();
// Folder of the shared object (or executable) holding `address` ("" when unknown).
std::string module_folder(const void *address);
// Creates `path` and its missing parents (parents with 0755, the last level
// with `mode`, both reduced by the umask). A path that exists as a folder is
// left as it is. False when a level cannot be made or is not a folder.
bool make_folders(const std::string &path, mode_t mode);

}  // namespace dlink

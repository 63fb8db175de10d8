/*
 * Cuts and joins path texts, finds the folders of the running executable and of a loaded module,
 * and creates chains of folders. folder_of and path_join work on text alone. The two lookups ask
 * the system for a file path, cut it with folder_of and report failure as an empty text.
 */
#include "displaylink/common/dl_path.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace dlink {

// A trailing separator counts as the last one, so "/a/b/" gives "/a/b" and not "/a".
std::string folder_of(const std::string &path) {
  if (path.empty() || path == "/") return path;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string path_join(const std::string &folder, const std::string &name) {
  std::string rel = name;
  for (char &c : rel)
    if (c == '\\') c = '/';
  std::size_t b = 0;
  while (b < rel.size() && rel[b] == '/') ++b;
  rel.erase(0, b);
  if (folder.empty()) return rel;
  if (rel.empty()) return folder;
  if (folder.back() == '/') return folder + rel;
  return folder + "/" + rel;
}

std::string exe_folder() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink() adds no NUL, so the text is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return folder_of(std::string(buf.data(), static_cast<std::size_t>(n)));
}

std::string module_folder(const void *address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return "";
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved)) return folder_of(resolved);
  return folder_of(info.dli_fname);
}

bool make_folders(const std::string &path, mode_t mode) {
  if (path.empty()) return false;
  std::string cur;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string::npos ? path.size() : slash;
    cur = path.substr(0, end);
    pos = end + 1;
    if (cur.empty()) continue;  // the root
    // Trailing separators do not hide the last level: for "a/b//" the level "a/b" already counts
    // as last and gets `mode`.
    bool last = end >= path.size() || path.find_first_not_of('/', end) == std::string::npos;
    // EEXIST also comes back for a plain file, so the stat() below decides.
    if (::mkdir(cur.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (last) break;
  }
  return true;
}

}  // namespace dlink

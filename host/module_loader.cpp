#include "host/module_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

#include "host/printable_text.h"

#ifndef VUK_MODULE_FILE_NAME
#define VUK_MODULE_FILE_NAME "libvukmod.so"
#endif

namespace vuk::host {

module_ref& module_ref::operator=(module_ref&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

module_ref::~module_ref() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string default_module_path() {
  // The address of this very function names the object it was linked into: the host library
  // when called from there, which is where the module is installed.
  Dl_info info{};
  std::string dir;
  if (dladdr(reinterpret_cast<void*>(&default_module_path), &info) != 0 &&
      info.dli_fname != nullptr) {
    dir = info.dli_fname;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string{} : dir.substr(0, slash + 1);
  }
  // Only an absolute directory names the host's own place; anything else would be looked up
  // from the current directory or along the library path.
  if (dir.empty() || dir[0] != '/') return {};
  return dir + VUK_MODULE_FILE_NAME;
}

loaded_converter load_converter(const char* path, const char* export_name) {
  loaded_converter r;
  const std::string file = path != nullptr ? std::string{path} : default_module_path();
  if (file.empty()) {
    r.code = ENOENT;
    r.error = "cannot find the directory of the host library, beside which the converter "
              "module lies; give the module's absolute path";
    return r;
  }
  // dlopen looks a bare name up along the library path, and a relative one from the current
  // directory: either may load a stranger's code.
  if (file[0] != '/') {
    r.code = EINVAL;
    r.error = "the converter module path " + printable(file) + " is not absolute";
    return r;
  }
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    r.code = ENOENT;
    r.error = "cannot load the converter module " + printable(file) + ": " +
              printable(why ? why : "unknown error");
    return r;
  }
  r.module.handle_ = handle;
  dlerror();
  void* symbol = dlsym(handle, export_name);
  if (symbol == nullptr) {
    r.code = ENOENT;
    r.error = "the converter module " + printable(file) + " has no converter " + export_name;
    return r;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  r.convert = reinterpret_cast<vuk_converter>(symbol);
  return r;
}

}  // namespace vuk::host

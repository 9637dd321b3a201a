#include "host/module_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "host/printable_text.h"

#ifndef VUK_MODULE_FILE_NAME
#define VUK_MODULE_FILE_NAME "libvukmod.so"
#endif

namespace vuk::host {

namespace {

// A module loaded by path, and the converters looked up in it so far.
struct loaded_module {
  std::string path;
  void* handle;
  std::vector<std::pair<std::string, vuk_converter>> converters;
};

// Every module loaded in the process. Never destroyed: a conversion still open in another static
// object's destructor keeps converting, and the modules go with the process.
struct module_cache {
  std::mutex lock;
  std::vector<loaded_module> modules;
};

module_cache& modules() {
  static module_cache* const cache = new module_cache;
  return *cache;
}

}  // namespace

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
  static const std::string beside_the_host = default_module_path();
  const std::string_view file = path != nullptr ? std::string_view{path} : beside_the_host;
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
  module_cache& cache = modules();
  const std::lock_guard hold{cache.lock};
  loaded_module* module = nullptr;
  for (loaded_module& m : cache.modules)
    if (m.path == file) module = &m;
  if (module == nullptr) {
    // What may run out of memory comes first, so that a module loaded is a module recorded.
    cache.modules.reserve(cache.modules.size() + 1);
    std::string recorded{file};
    dlerror();
    void* handle = dlopen(file.data(), RTLD_NOW | RTLD_LOCAL);  // a whole C string either way
    if (handle == nullptr) {
      const char* why = dlerror();
      r.code = ENOENT;
      r.error = "cannot load the converter module " + printable(file) + ": " +
                printable(why ? why : "unknown error");
      return r;
    }
    module = &cache.modules.emplace_back(loaded_module{std::move(recorded), handle, {}});
  }
  for (const auto& [name, convert] : module->converters)
    if (name == export_name) {
      r.convert = convert;
      return r;
    }
  dlerror();
  void* symbol = dlsym(module->handle, export_name);
  if (symbol == nullptr) {
    r.code = ENOENT;
    r.error = "the converter module " + printable(file) + " has no converter " + export_name;
    return r;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  r.convert = reinterpret_cast<vuk_converter>(symbol);
  module->converters.emplace_back(export_name, r.convert);
  return r;
}

}  // namespace vuk::host

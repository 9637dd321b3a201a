/*
 * Parses the exports list and looks its names up in the library opened by path. The list and the
 * library handle are function-local statics, set on first use and shared by later calls. A listed
 * name counts as built when dlsym finds it through that handle.
 */
#include "tests/support/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vuk::test {

const std::vector<listed_export>& listed_exports() {
  static const std::vector<listed_export> list = [] {
    std::vector<listed_export> v;
    std::ifstream f(VUK_EXPORTS_LIST);
    if (!f) throw std::runtime_error("cannot read " VUK_EXPORTS_LIST);
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty()) continue;
      std::istringstream fields(line);
      listed_export e;
      // Name first, then an integer ordinal; anything after them on the line is ignored.
      if (!(fields >> e.name >> e.ordinal))
        throw std::runtime_error("bad line in " VUK_EXPORTS_LIST ": " + line);
      v.push_back(e);
    }
    return v;
  }();
  return list;
}

void* built_module() {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  static void* const handle = dlopen(VUK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) ADD_FAILURE() << "dlopen " VUK_MODULE_PATH ": " << dlerror();
  return handle;
}

vuk_converter find_converter(const std::string& name) {
  void* handle = built_module();
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<vuk_converter>(dlsym(handle, name.c_str()));
}

std::vector<std::string> built_converter_names() {
  std::vector<std::string> names;
  for (const listed_export& e : listed_exports())
    if (find_converter(e.name) != nullptr) names.push_back(e.name);
  return names;
}

}  // namespace vuk::test

// The built module as a host sees it: the list of exports, and the library loaded by path.
#pragma once

#include <string>
#include <vector>

#include "frame/conv_desc.h"

namespace vuk::test {

struct listed_export {
  std::string name;
  int ordinal;
};

// The names and ordinals of the build's exports list, in list order.
const std::vector<listed_export>& listed_exports();

// The built library, loaded once with dlopen; null (with the reason added as a test failure)
// when it cannot be loaded.
void* built_module();

// The converter exported under `name`, or null when the module does not export it (yet).
vuk_converter find_converter(const std::string& name);

// The listed names that the built module exports.
std::vector<std::string> built_converter_names();

}  // namespace vuk::test

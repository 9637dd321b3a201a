// The built library exports the listed converters and nothing else: read from its ELF dynamic
// symbol table, and found by dlsym as a host finds them.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

struct dynamic_symbol {
  std::string name;
  unsigned type;
};

// The defined, non-local symbols of the library's .dynsym (undefined ones are its imports).
std::vector<dynamic_symbol> defined_dynamic_symbols(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<dynamic_symbol> out;
  const auto at = [&](std::size_t offset, std::size_t size) {
    if (offset > file.size() || size > file.size() - offset)
      throw std::runtime_error("ELF structure beyond the end of the file");
    return file.data() + offset;
  };
  Elf64_Ehdr eh;
  std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  const auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, at(eh.e_shoff + i * eh.e_shentsize, sizeof sh), sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strtab = section(sh.sh_link);
    const char* names = at(strtab.sh_offset, strtab.sh_size);
    for (std::size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, at(sh.sh_offset + k * sizeof sym, sizeof sym), sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      if (sym.st_name >= strtab.sh_size) throw std::runtime_error("symbol name out of range");
      out.push_back({names + sym.st_name, static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info))});
    }
  }
  return out;
}

std::set<std::string> listed_names() {
  std::set<std::string> names;
  for (const listed_export& e : listed_exports()) names.insert(e.name);
  return names;
}

TEST(module, exports_only_listed_converter_functions) {
  const std::set<std::string> listed = listed_names();
  const std::vector<dynamic_symbol> symbols = defined_dynamic_symbols(VUK_MODULE_PATH);
  EXPECT_FALSE(symbols.empty());
  for (const dynamic_symbol& s : symbols) {
    EXPECT_TRUE(listed.count(s.name) == 1) << "exported but not listed: " << s.name;
    EXPECT_EQ(s.type, unsigned{STT_FUNC}) << s.name;
  }
}

TEST(module, dlsym_finds_each_exported_converter_and_no_helper) {
  const std::vector<dynamic_symbol> symbols = defined_dynamic_symbols(VUK_MODULE_PATH);
  std::set<std::string> in_table;
  for (const dynamic_symbol& s : symbols) in_table.insert(s.name);
  for (const listed_export& e : listed_exports())
    EXPECT_EQ(find_converter(e.name) != nullptr, in_table.count(e.name) == 1) << e.name;
  // The library loaded by path is the module linked from the objects the tests link: functions
  // of its own, which convert as those do.
  for (const auto& [name, linked] : {std::pair{"vukbsjuj", &vukbsjuj}, {"vukbujsj", &vukbujsj}}) {
    const vuk_converter loaded = find_converter(name);
    ASSERT_NE(loaded, nullptr) << name;
    EXPECT_NE(loaded, linked) << name;
    test_desc a = desc_for(name), b = desc_for(name);
    const bytes_t in = name == std::string("vukbsjuj") ? hex("82 A0 41 88 9F") : hex("A4 A2 41");
    EXPECT_EQ(run(loaded, a, in, 16).out, run(linked, b, in, 16).out) << name;
  }
  // Names of the frame stay inside.
  void* handle = built_module();
  ASSERT_NE(handle, nullptr);
  for (const char* inner : {"DllMain", "sjis_to_euc", "ext_find", "run_basic_sjis_source"})
    EXPECT_EQ(dlsym(handle, inner), nullptr) << inner;
}

// Each converter module converters/VUKxxxxxx.cpp defines the export of its own name.
TEST(module, every_converter_source_exports_its_name) {
  const std::set<std::string> listed = listed_names();
  std::size_t sources = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VUK_CONVERTER_SOURCE_DIR)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("VUK", 0) != 0 || entry.path().extension() != ".cpp") continue;
    ++sources;
    std::string name = entry.path().stem().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(listed.count(name) == 1) << file << " is not a listed export";
    EXPECT_NE(find_converter(name), nullptr) << file << " does not export " << name;
  }
  EXPECT_EQ(defined_dynamic_symbols(VUK_MODULE_PATH).size(), sources);
}

// The list names each of the sixteen directions (both ways of eight pairs; none between sh and
// uh) once as basic and once as extended, with the ordinals 1 to 32 once each.
TEST(module, exports_list_names_every_direction_twice) {
  const std::set<std::string> pairs = {"sjuj", "sjso", "sjuh", "msuj", "msso", "msuh",
                                       "shuj", "shso", "ujsj", "sosj", "uhsj", "ujms",
                                       "soms", "uhms", "ujsh", "sosh"};
  std::set<std::string> expected;
  for (const std::string& p : pairs) {
    expected.insert("vukb" + p);
    expected.insert("vuke" + p);
  }
  std::set<std::string> names;
  std::set<int> ordinals;
  for (const listed_export& e : listed_exports()) {
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice: " << e.name;
    EXPECT_TRUE(ordinals.insert(e.ordinal).second) << "ordinal twice: " << e.ordinal;
  }
  EXPECT_EQ(names, expected);
  ASSERT_EQ(ordinals.size(), 32u);
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), 32);
}

}  // namespace

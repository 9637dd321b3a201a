// How the converters reach a block level: the process's level is chosen once (VUK_BLOCK_LEVEL
// may name it), and a call reaches the level's step through its record once per run of blocks,
// never once per block, and only the record in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "drivers/block_steps.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;
using vuk::drivers::block_level;
using vuk::drivers::block_run;
using vuk::drivers::block_steps;
using vuk::drivers::force_block_steps;

// A record whose steps count their calls and pass them on to a level's own (or convert nothing).
const block_steps* passed_to = nullptr;
unsigned step_calls = 0;

template <vuk::drivers::direction D, unsigned ranges, bool halves>
block_run counted(const vuk::drivers::block_sets& sets, const vuk::drivers::kana_sets& kana,
                  const std::uint8_t* in, std::uint32_t in_left, std::uint8_t* out,
                  std::uint32_t out_left) {
  ++step_calls;
  if (passed_to == nullptr) return {0, 0, false};
  return passed_to->step<D, ranges, halves>()(sets, kana, in, in_left, out, out_left);
}

using vuk::drivers::direction;
const block_steps counting{
    block_level::sse2,
    16,
    {{counted<direction::sjis_to_euc, 0, false>, counted<direction::sjis_to_euc, 0, true>},
     {counted<direction::sjis_to_euc, 1, false>, counted<direction::sjis_to_euc, 1, true>}},
    {counted<direction::euc_to_sjis, 0, false>, counted<direction::euc_to_sjis, 1, false>}};

// Puts the process's own choice back at the end of a test.
struct forced {
  const block_steps* before;
  explicit forced(const block_steps* s) : before(force_block_steps(s)) {}
  ~forced() { force_block_steps(before); }
};

// 64 KiB of plain double-byte text and ASCII, in either family.
bytes_t plain_text(source src) {
  bytes_t t;
  while (t.size() < 65536) {
    if (src == source::shift_jis)
      t.insert(t.end(), {0x88, 0x9F, 0x41, 0x82, 0xA0});
    else
      t.insert(t.end(), {0xB0, 0xA1, 0x41, 0xA4, 0xA2});
  }
  return t;
}

struct direction_case {
  const char* name;
  vuk_converter f;
};
void PrintTo(const direction_case& c, std::ostream* os) { *os << c.name; }

class BlockSteps : public ::testing::TestWithParam<direction_case> {};

// A run of blocks is one call of the level's step, whatever its length: 64 KiB of plain text
// takes the step for its blocks and once more for its last block's worth (a staged tail), not
// once per block (4096 at 16 lanes).
TEST_P(BlockSteps, ARunOfBlocksIsOneCallOfTheStep) {
  const vuk::drivers::block_steps* sse2 = vuk::drivers::block_steps_named("sse2");
  if (sse2 == nullptr) GTEST_SKIP() << "this CPU has no block level";
  const direction_case c = GetParam();
  const bytes_t text = plain_text(source_of(c.name));
  const auto room = static_cast<std::uint32_t>(2 * text.size());
  test_desc reference_desc = desc_for(c.name);
  call_result want;
  {
    forced none(&vuk::drivers::none_block_steps);
    want = run(c.f, reference_desc, text, room);
  }
  passed_to = sse2;
  step_calls = 0;
  forced counted_steps(&counting);
  test_desc d = desc_for(c.name);
  const call_result got = run(c.f, d, text, room);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.result, want.result);
  EXPECT_GE(step_calls, 1u);
  EXPECT_LE(step_calls, 2u);
}

// The driver takes the record in place and nothing else: steps that convert nothing leave every
// character to the character driver, which converts as at level none, and are tried again only
// after ever longer stretches.
TEST_P(BlockSteps, OnlyTheRecordInPlaceIsCalled) {
  const direction_case c = GetParam();
  const bytes_t text = plain_text(source_of(c.name));
  const auto room = static_cast<std::uint32_t>(2 * text.size());
  test_desc reference_desc = desc_for(c.name);
  call_result want;
  {
    forced none(&vuk::drivers::none_block_steps);
    want = run(c.f, reference_desc, text, room);
  }
  passed_to = nullptr;
  step_calls = 0;
  forced counted_steps(&counting);
  test_desc d = desc_for(c.name);
  const call_result got = run(c.f, d, text, room);
  EXPECT_EQ(got.out, want.out);
  EXPECT_GE(step_calls, 1u);
  EXPECT_LT(step_calls, text.size() / 64);
}

// A call no longer than its converter's unblocked length leaves every character to the
// character driver and sets no block up; one byte longer takes a block, and so does any call
// longer than the narrowest block where the length is forced to 0, as the tests' levels run.
// The output is the character driver's either way.
TEST_P(BlockSteps, CallsUpToTheUnblockedLengthSetUpNoBlock) {
  using vuk::drivers::force_unblocked_call;
  using vuk::drivers::own_unblocked_calls;
  const vuk::drivers::block_steps* sse2 = vuk::drivers::block_steps_named("sse2");
  if (sse2 == nullptr) GTEST_SKIP() << "this CPU has no block level";
  const direction_case c = GetParam();
  const std::uint32_t own =
      source_of(c.name) != source::shift_jis    ? vuk::drivers::euc_unblocked_call
      : std::string(c.name).starts_with("vuke") ? vuk::drivers::sjis_extended_unblocked_call
                                                : vuk::drivers::sjis_basic_unblocked_call;
  const std::uint32_t longest_unblocked = std::max<std::uint32_t>(own, 16);
  const struct {
    std::uint32_t forced, bytes;
    bool blocks;
  } cases[] = {{own_unblocked_calls, longest_unblocked, false},
               {own_unblocked_calls, longest_unblocked + 1, true},
               {0, 16, false},
               {0, 17, true}};
  const bytes_t whole = plain_text(source_of(c.name));
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "forced " << k.forced << ", " << k.bytes << " bytes");
    const bytes_t text(whole.begin(), whole.begin() + k.bytes);
    const auto room = static_cast<std::uint32_t>(2 * text.size());
    test_desc reference_desc = desc_for(c.name);
    call_result want;
    {
      forced none(&vuk::drivers::none_block_steps);
      want = run(c.f, reference_desc, text, room);
    }
    const std::uint32_t before = force_unblocked_call(k.forced);
    passed_to = sse2;
    step_calls = 0;
    call_result got;
    {
      forced counted_steps(&counting);
      test_desc d = desc_for(c.name);
      got = run(c.f, d, text, room);
    }
    force_unblocked_call(before);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.consumed, want.consumed);
    EXPECT_EQ(step_calls != 0, k.blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, BlockSteps,
    ::testing::Values(direction_case{"vukbsjuj", vukbsjuj}, direction_case{"vukbujsj", vukbujsj},
                      direction_case{"vukemsuj", vukemsuj}, direction_case{"vukeujms", vukeujms}),
    [](const ::testing::TestParamInfo<direction_case>& p) { return std::string(p.param.name); });

// Sets VUK_BLOCK_LEVEL (or unsets it, for null) for one test, and makes the next call choose
// anew; both put back at the end.
class level_variable {
public:
  explicit level_variable(const char* value) {
    if (const char* v = std::getenv("VUK_BLOCK_LEVEL")) saved_ = v, had_ = true;
    set(value);
    before_ = force_block_steps(nullptr);
  }
  ~level_variable() {
    set(had_ ? saved_.c_str() : nullptr);
    force_block_steps(before_);
  }

private:
  static void set(const char* value) {
    if (value != nullptr)
      setenv("VUK_BLOCK_LEVEL", value, 1);
    else
      unsetenv("VUK_BLOCK_LEVEL");
  }
  std::string saved_;
  bool had_ = false;
  const block_steps* before_;
};

// The machine's own choice, asked as the driver asks.
const block_steps* machine_choice() {
  switch (vuk::drivers::machine_block_level()) {
  case block_level::avx2:
    return vuk::drivers::block_steps_named("avx2");
  case block_level::sse2:
    return vuk::drivers::block_steps_named("sse2");
  default:
    return &vuk::drivers::none_block_steps;
  }
}

// VUK_BLOCK_LEVEL names the level where the CPU runs it; any other value leaves the machine's
// choice, which is also what a process without it takes.
TEST(BlockLevelChoice, TheEnvironmentNamesTheLevel) {
  for (const char* name : {"none", "sse2", "avx2", "avx512"}) {
    SCOPED_TRACE(name);
    level_variable v(name);
    const block_steps* named = vuk::drivers::block_steps_named(name);
    EXPECT_EQ(&vuk::drivers::chosen_block_steps(), named != nullptr ? named : machine_choice());
  }
  for (const char* other : {"", "AVX2", "avx", "sse2 ", "avx512_emulated"}) {
    SCOPED_TRACE(other);
    level_variable v(other);
    EXPECT_EQ(vuk::drivers::block_steps_named(other), nullptr);
    EXPECT_EQ(&vuk::drivers::chosen_block_steps(), machine_choice());
  }
  level_variable unset(nullptr);
  EXPECT_EQ(&vuk::drivers::chosen_block_steps(), machine_choice());
}

// The variable is read at the first choice only: changed later, it changes nothing.
TEST(BlockLevelChoice, TheChoiceIsKept) {
  level_variable v("none");
  const block_steps& first = vuk::drivers::chosen_block_steps();
  EXPECT_EQ(&first, &vuk::drivers::none_block_steps);
  setenv("VUK_BLOCK_LEVEL", "sse2", 1);
  EXPECT_EQ(&vuk::drivers::chosen_block_steps(), &first);
}

}  // namespace

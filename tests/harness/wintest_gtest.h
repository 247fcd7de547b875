// Included by every GoogleTest program that drives windows: every test starts and ends with no
// key or mouse button held down. A test that stops between a press and its release (a failed
// assertion) would otherwise leave the key held for every later test and program on the display.
#pragma once
#include <gtest/gtest.h>
#include "wintest.h"

namespace kvs_test {

struct ReleaseHeldInput : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { release_held_input(); }
  void OnTestEnd(const testing::TestInfo&) override { release_held_input(); }
};

// Installed once per program, before main runs.
inline const bool release_held_input_installed =
    (testing::UnitTest::GetInstance()->listeners().Append(new ReleaseHeldInput), true);

}  // namespace kvs_test

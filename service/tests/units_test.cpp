/*
 * Checks duration_text and size_text against tables of inputs and expected text, streaming the
 * input with each mismatch.
 */
#include "units.h"

#include <gtest/gtest.h>

namespace {

TEST(Units, DurationsAndSizesAsPeopleReadThem) {
  struct Duration {
    int seconds;
    const char* text;
  } durations[] = {{0, "0:00"}, {59, "0:59"}, {65, "1:05"}, {3599, "59:59"}, {3723, "1:02:03"}};
  // Seconds are always two digits; hours show only from 3600 up, so 3723 reads 1:02:03.
  for (const Duration& d : durations) EXPECT_EQ(duration_text(d.seconds), d.text) << d.seconds;
  struct Size {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 bytes"},          {1023, "1023 bytes"},         {1024, "1 KB"},
               {1048575, "1024 KB"},    {1048576, "1.0 MB"},          {4404019, "4.2 MB"},
               {1610612736, "1.5 GB"}};
  // Units switch at 1024 and 1048576: 1048575 bytes shows as 1024 KB, not 1.0 MB.
  for (const Size& s : sizes) EXPECT_EQ(size_text(s.bytes), s.text) << s.bytes;
}

}  // namespace

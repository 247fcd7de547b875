// Durations and sizes as people read them.
#pragma once
#include <cstdint>
#include <string>

// "1:05", "1:02:03".
std::string duration_text(int seconds);
// "293 bytes", "12 KB", "4.2 MB", "1.5 GB".
std::string size_text(uint64_t bytes);

// Helpers for tests that build the same storage area more than once: two
// build passes compared word by word, an area moved to a new address, and a
// rules file written from two builds.
//
//   std::vector<unsigned char> a, b;
//   tavo_test::init_dirty_area(a, 8192, 0x11);   // build into a ...
//   tavo_test::init_dirty_area(b, 8192, 0xEE);   // ... and into b
//   tavo_test::zero_free_chunks(a.data()); tavo_test::zero_free_chunks(b.data());
//   auto words = tavo_test::address_words(a, b);
//   std::vector<unsigned char> moved(a);
//   tavo_test::relocate(moved, a.data(), words);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tavo_test {

// Makes buf a fresh storage area of size bytes whose bytes after the area
// header all hold filler, so that a byte a build leaves unwritten shows up
// as a difference between two passes with different fillers.
void init_dirty_area(std::vector<unsigned char>& buf, std::size_t size, unsigned char filler);

// Zeroes the data of every free chunk of the area: room the build never
// used keeps its filler, and only what the build wrote is compared.
void zero_free_chunks(void* area);

// Offsets of the 8-byte words in which the passes a and b differ. Every
// difference must lie in a word that holds an address inside a (its end
// excluded, as the rules-file writer relocates no such word) in a and the
// same address shifted by the distance between the buffers in b; any other
// difference is a gtest failure.
std::vector<std::size_t> address_words(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

// Adds the distance from old_base to moved.data() to every listed word of
// moved, a copy of the area that lay at old_base.
void relocate(std::vector<unsigned char>& moved, const void* old_base, const std::vector<std::size_t>& words);

// Builds a storage of size bytes twice into zeroed buffers with build and
// writes the rules file at path from the two builds under key. Returns the
// first build's bytes as they were before the writer consumed them; a gtest
// failure when a build or the writer fails.
std::vector<unsigned char> write_rules_file(const std::string& path, std::size_t size,
                                            const std::function<void(unsigned char*)>& build,
                                            unsigned char key);

}  // namespace tavo_test

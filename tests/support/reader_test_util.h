// Helpers shared by the tests of the rules and false-positive readers: the
// keys of a reverse-ordered set and the entries of a rule chain, read back
// as standard containers.
//
//   EXPECT_EQ(reader_test::set_keys(fp.files), (std::vector<std::string>{"index.php"}));
//   auto entries = reader_test::chain(fp_list_get(&fp, 0));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "rev_ordered_set.h"
#include "rule_records.h"

namespace reader_test {

// The keys of the set whose record starts at bytes, in slot order, each
// turned back to reading order.
inline std::vector<std::string> set_keys(const unsigned char* bytes) {
    const auto* s = reinterpret_cast<const rev_ordered_set*>(bytes);
    std::vector<std::string> out;
    const uint32_t count = s->count;
    for (uint32_t i = 0; i < count; ++i) {
        std::string k = static_cast<const char*>(tavo::load_ptr(s->keys + 8 * i));
        out.emplace_back(k.rbegin(), k.rend());
    }
    return out;
}

// The records of a list linked through next, from head on.
inline std::vector<const rule*> chain(const rule* head) {
    std::vector<const rule*> out;
    for (; head != nullptr; head = head->next) out.push_back(head);
    return out;
}

}  // namespace reader_test

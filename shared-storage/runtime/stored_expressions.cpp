#include "stored_expressions.h"

#include <pcre.h>

#include <cstring>

#include "area_bounds.h"
#include "rce_pattern.h"
#include "byte_io.h"
#include "region_allocator.h"

namespace {

// What this PCRE build's compiled blocks look like, learnt once from a block
// it compiles itself: the smallest block it writes (no real pattern is
// shorter) and where its header keeps the character-tables pointer (-1 when
// that cannot be told, so every block is then converted).
struct pcre_block_facts {
    uint64_t min_block = UINT64_MAX;
    long tables_offset = -1;
};

pcre_block_facts learn_block_facts() {
    pcre_block_facts facts;
    const char* error = nullptr;
    int error_offset = 0;
    pcre* re = pcre_compile("", 0, &error, &error_offset, nullptr);
    if (re == nullptr) return facts;
    std::size_t size = 0;
    if (pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) == 0) {
        facts.min_block = size;
        // Store a known tables address and look for it: the one place it
        // appears is the tables field.
        static const unsigned char marker_tables[1] = {0};
        const auto marker = reinterpret_cast<std::uintptr_t>(marker_tables);
        if (pcre_pattern_to_host_byte_order(re, nullptr, marker_tables) == 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(re);
            int found = 0;
            for (std::size_t off = 0; off + sizeof marker <= size; ++off) {
                if (std::memcmp(bytes + off, &marker, sizeof marker) == 0) {
                    facts.tables_offset = static_cast<long>(off);
                    ++found;
                }
            }
            if (found != 1) facts.tables_offset = -1;
        }
    }
    pcre_free(re);
    return facts;
}

const pcre_block_facts& block_facts() {
    static const pcre_block_facts facts = learn_block_facts();
    return facts;
}

bool prepare_block(unsigned char* compiled, uint64_t compiled_size) {
    return tavo_prepare_compiled_block(compiled, compiled_size);
}

}  // namespace

root_status tavo_storage_root(void* area, global_data** root) {
    *root = nullptr;
    const area_span span = area_span_of(area);
    if (span.begin == nullptr) return root_status::damaged;
    void* p = brp_get_pointer_with_number_1(area, 0);
    if (p == nullptr) return root_status::absent;
    if (!span.holds(p, GLOBAL_DATA_SIZE)) return root_status::damaged;
    *root = static_cast<global_data*>(p);
    return root_status::present;
}

bool tavo_prepare_compiled_block(unsigned char* compiled, uint64_t compiled_size) {
    const pcre_block_facts& facts = block_facts();
    if (compiled == nullptr || compiled_size < facts.min_block) return false;
    auto* re = reinterpret_cast<pcre*>(compiled);
    std::size_t recorded = 0;
    int rc = pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded);
    if (rc == 0) {
        if (recorded > compiled_size) return false;
        // Already in host order: the call would only store a null tables
        // pointer, which changes nothing when the block holds one.
        if (facts.tables_offset >= 0 && tavo::load_ptr(compiled + facts.tables_offset) == nullptr) return true;
        return pcre_pattern_to_host_byte_order(re, nullptr, nullptr) == 0;
    }
    if (rc != PCRE_ERROR_BADENDIANNESS) return false;
    // The stored study block never carries study data (its writer keeps only
    // the flags word), so there is nothing in it to convert; handing it over
    // would only let PCRE follow its null study-data address.
    if (pcre_pattern_to_host_byte_order(re, nullptr, nullptr) != 0) return false;
    return pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded) == 0 && recorded <= compiled_size;
}

const char* tavo_prepare_storage(void* area, global_data* root) {
    if (root == nullptr || !area_span_of(area).holds(root, GLOBAL_DATA_SIZE)) return "root record";
    return brp_rules_storage_damage(area, root, prepare_block);
}

const char* tavo_prepare_rule_list(void* area, rule* first) {
    if (first == nullptr) return "rule record";
    return brp_rule_list_damage(area, first, prepare_block);
}

#include <gtest/gtest.h>
#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "area_builds.h"
#include "map.h"
#include "records_test_util.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_compile.h"
#include "rule_records.h"

namespace {

using records_test::area_buffer;
using records_test::v;

struct rule_deleter {
    void operator()(rule* r) const { free_rule(r); }
};
using heap_rule = std::unique_ptr<rule, rule_deleter>;

rule* new_heap_record() {
    auto* r = static_cast<rule*>(std::calloc(1, sizeof(rule)));
    r->action = RULE_ACTION_NO_ACTION;
    return r;
}

void compile_detection(rule* r, const char* text) {
    r->detection = strdup(text);
    r->detection_status = compile_pcre(text, &r->detection_expr);
}

void compile_condition(rule_re* re, const char* text) {
    re->kind = RULE_RE_REGEX;
    re->text = strdup(text);
    re->len = static_cast<int32_t>(std::strlen(text));
    re->status = compile_pcre(text, &re->expr);
}

rule* new_entry(const char* pattern) {
    rule* e = new_heap_record();
    compile_detection(e, pattern);
    return e;
}

rev_ordered_set* set_of(unsigned char* bytes) { return reinterpret_cast<rev_ordered_set*>(bytes); }
const rev_ordered_set* set_of(const unsigned char* bytes) {
    return reinterpret_cast<const rev_ordered_set*>(bytes);
}

void fill_heap_set(unsigned char* bytes, const std::vector<std::string>& keys) {
    tavo_initialize_rev_ordered_set(set_of(bytes), static_cast<int32_t>(keys.size()), nullptr);
    for (const auto& k : keys) tavo_rev_ordered_set_insert(set_of(bytes), k.data(), static_cast<uint32_t>(k.size()));
}

// A rule that sets every kind of field: texts, three compiled expressions, a
// literal condition, a functions map, a danger set and an exception set whose
// file "a.php" has a chain of three entries and whose file "b.php" has none.
rule* new_full_rule() {
    rule* r = new_heap_record();
    r->id = 1001;
    r->description = strdup("shell upload");
    compile_detection(r, "^abc");
    r->detection_string = strdup("lit");
    r->detection_string_len = 3;
    r->detection_char = 'q';
    r->skip_fp = 1;
    compile_condition(&r->check_buf, "^/tmp/");
    r->file_op_name.kind = RULE_RE_TEXT;
    r->file_op_name.text = strdup("/etc");
    r->file_op_name.len = 4;
    r->check_ext = strdup(".php");
    r->check_ext_len = 4;
    r->script_ext_kind = RULE_RE_REGEX;
    r->script_ext = strdup("\\.phtml$");
    r->script_ext_len = std::strlen(r->script_ext);
    r->script_ext_status = compile_pcre(r->script_ext, &r->script_ext_expr);
    r->check_mail = 1;
    r->level = 3;
    r->group_id = 5;
    auto* fmap = static_cast<map*>(std::calloc(1, sizeof(map)));
    map_set<int32_t>(fmap, "eval", 1);
    map_set<int32_t>(fmap, "system", 1);
    r->functions = fmap;
    r->has_functions = 1;
    r->action = RULE_ACTION_BLOCK;
    r->check_block = 2;
    r->has_danger_files = 1;
    fill_heap_set(r->danger_files, {"upload.php", "x.inc"});
    r->target = TARGET_FPA_NOTBLOCK_POSITIVE_SCRIPT_NEGATIVE | TARGET_BEFORE_EXECUTION_NEGATIVE;

    fill_heap_set(r->fp.files, {"a.php", "b.php"});
    r->fp.list_count = 2;
    r->fp.lists = static_cast<unsigned char*>(std::calloc(2, 8));
    rule* e1 = new_entry("^one");
    rule* e2 = new_entry("^two");
    rule* e3 = new_entry("^three");
    e1->next = e2;
    e2->next = e3;
    fp_list_set(&r->fp, tavo_rev_ordered_find(set_of(r->fp.files), "a.php", 5), e1);
    return r;
}

bool same_block(const unsigned char* a, uint64_t a_size, const unsigned char* b, uint64_t b_size) {
    return a_size == b_size && (a_size == 0 || (a && b && std::memcmp(a, b, a_size) == 0));
}

// Runs a stored expression the way the runtime does: anchored, no start
// optimisation, the stored study block as extra data. The blocks are moved to
// aligned memory first, since PCRE reads them as its own structures.
int run_stored(const compiled_expr& e, const char* subject) {
    std::vector<uint64_t> re((e.compiled_size + 7) / 8);
    std::memcpy(re.data(), e.compiled, e.compiled_size);
    pcre_extra extra{};
    if (e.study) std::memcpy(&extra, e.study, e.study_size < sizeof extra ? e.study_size : sizeof extra);
    int ovector[30];
    return pcre_exec(reinterpret_cast<const pcre*>(re.data()), e.study ? &extra : nullptr, subject,
                     static_cast<int>(std::strlen(subject)), 0, PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE, ovector,
                     30);
}

// ---- compile_pcre ---------------------------------------------------------

TEST(CompilePcre, ReportsStatusAndBlocksPerExpression) {
    const struct {
        const char* text;
        int32_t status;
        bool has_study;
    } cases[] = {
        {"(", -1, false},      // unbalanced parenthesis
        {"[z-a]", -1, false},  // bad range
        {"", 1, false},        // the empty literal: studying records nothing
        {"(?:)", 1, false},
        {"^abc", 1, true},  // a minimum length is recorded
        {"^(eval|assert)\\(", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        compiled_expr e{reinterpret_cast<unsigned char*>(1), 99, reinterpret_cast<unsigned char*>(1), 99};
        EXPECT_EQ(compile_pcre(c.text, &e), v(c.status));
        if (c.status < 0) {
            EXPECT_EQ(v(e.compiled), nullptr);
            EXPECT_EQ(v(e.compiled_size), 0u);
        } else {
            ASSERT_NE(v(e.compiled), nullptr);
            EXPECT_GT(v(e.compiled_size), 0u);
        }
        if (c.has_study) {
            ASSERT_NE(v(e.study), nullptr);
            EXPECT_GT(v(e.study_size), 0u);
        } else {
            EXPECT_EQ(v(e.study), nullptr);
            EXPECT_EQ(v(e.study_size), 0u);
        }
        free_compiled_expr(&e);
        EXPECT_EQ(v(e.compiled), nullptr);
        EXPECT_EQ(v(e.study_size), 0u);
    }
}

// The stored study block keeps PCRE's flags word and nothing else: the word
// after it would otherwise be a heap address of the build process.
TEST(CompilePcre, StudyBlockHoldsOnlyTheFlagsWord) {
    compiled_expr e;
    ASSERT_EQ(compile_pcre("^abc", &e), 1);
    ASSERT_GE(v(e.study_size), 16u);
    EXPECT_EQ(tavo::load<unsigned long>(e.study), static_cast<unsigned long>(PCRE_EXTRA_STUDY_DATA));
    for (uint64_t i = sizeof(unsigned long); i < e.study_size; ++i) EXPECT_EQ(e.study[i], 0) << "byte " << i;
    free_compiled_expr(&e);
}

TEST(CompilePcre, SameExpressionGivesTheSameBytesAndTheBlocksRun) {
    compiled_expr e1, e2;
    ASSERT_EQ(compile_pcre("^(a|b)+c[0-9]{2,5}", &e1), 1);
    std::vector<void*> churn;  // move the heap on between the two compiles
    for (int i = 0; i < 16; ++i) churn.push_back(std::malloc(40 + i * 24));
    ASSERT_EQ(compile_pcre("^(a|b)+c[0-9]{2,5}", &e2), 1);
    for (void* p : churn) std::free(p);
    EXPECT_TRUE(same_block(e1.compiled, e1.compiled_size, e2.compiled, e2.compiled_size));
    EXPECT_TRUE(same_block(e1.study, e1.study_size, e2.study, e2.study_size));
    EXPECT_GT(run_stored(e1, "abac123"), 0);
    EXPECT_LT(run_stored(e1, "xabac123"), 0);
    free_compiled_expr(&e1);
    free_compiled_expr(&e2);
}

// Compiling straight into an area stores the same bytes as compile_pcre's
// heap copies, and nothing at all for an expression that does not compile.
TEST(CompilePcreIntoStorage, StoresTheHeapBlocksInTheArea) {
    for (const char* text : {"^abc", "", "("}) {
        SCOPED_TRACE(text);
        area_buffer area(1 << 16);
        const uint64_t before = brp_get_inuse(area.get());
        const stored_pcre s = compile_pcre_into_storage(area.get(), text);

        compiled_expr heap;
        const int32_t status = compile_pcre(text, &heap);
        const compiled_expr& st = s.expr;
        EXPECT_EQ(s.status, status);
        EXPECT_TRUE(same_block(st.compiled, st.compiled_size, heap.compiled, heap.compiled_size));
        EXPECT_TRUE(same_block(st.study, st.study_size, heap.study, heap.study_size));
        EXPECT_EQ(st.study == nullptr, heap.study == nullptr);
        if (status == 1) {
            EXPECT_TRUE(area.contains(st.compiled));
            EXPECT_TRUE(st.study == nullptr || area.contains(st.study));
        } else {
            EXPECT_EQ(v(st.compiled), nullptr);
            EXPECT_EQ(brp_get_inuse(area.get()), before);
        }
        free_compiled_expr(&heap);
    }
}

// ---- copy_rule ------------------------------------------------------------

class CopyRule : public ::testing::Test {
protected:
    area_buffer area{1 << 16};
    bool in_area(const void* p) const { return area.contains(p); }

    void expect_same_text(const char* copy, const char* src) {
        if (src == nullptr) {
            EXPECT_EQ(copy, nullptr);
            return;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(in_area(copy));
        EXPECT_STREQ(copy, src);
    }
    void expect_same_block(const unsigned char* copy, uint64_t copy_size, const unsigned char* src,
                           uint64_t src_size) {
        EXPECT_TRUE(same_block(copy, copy_size, src, src_size));
        if (src != nullptr && src_size != 0) {
            EXPECT_TRUE(in_area(copy));
        }
    }
    void expect_same_expr(const compiled_expr& copy, const compiled_expr& src) {
        expect_same_block(copy.compiled, copy.compiled_size, src.compiled, src.compiled_size);
        expect_same_block(copy.study, copy.study_size, src.study, src.study_size);
    }
    void expect_same_condition(const rule_re& c, const rule_re& s) {
        EXPECT_EQ(v(c.kind), v(s.kind));
        EXPECT_EQ(v(c.len), v(s.len));
        EXPECT_EQ(v(c.status), v(s.status));
        expect_same_text(c.text, s.text);
        expect_same_expr(c.expr, s.expr);
    }
    void expect_same_set(const unsigned char* copy, const unsigned char* src) {
        const rev_ordered_set* c = set_of(copy);
        const rev_ordered_set* s = set_of(src);
        ASSERT_EQ(v(c->count), v(s->count));
        EXPECT_EQ(v(c->capacity), v(s->capacity));
        EXPECT_EQ(v(c->storage), area.get());
        for (uint32_t i = 0; i < s->count; ++i) {
            const auto* ck = static_cast<const char*>(tavo::load_ptr(c->keys + i * 8));
            const auto* sk = static_cast<const char*>(tavo::load_ptr(s->keys + i * 8));
            EXPECT_TRUE(in_area(ck));
            EXPECT_STREQ(ck, sk);
        }
    }
};

TEST_F(CopyRule, CopiesEveryFieldOfARuleIntoTheArea) {
    heap_rule src(new_full_rule());
    rule* c = copy_rule(area.get(), src.get(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(in_area(c));

    EXPECT_EQ(v(c->id), 1001);
    expect_same_text(c->description, "shell upload");
    EXPECT_EQ(v(c->detection_kind), v(src->detection_kind));
    expect_same_text(c->detection_string, "lit");
    EXPECT_EQ(v(c->detection_string_len), 3u);
    EXPECT_EQ(v(c->detection_char), 'q');
    expect_same_text(c->detection, "^abc");
    EXPECT_EQ(v(c->detection_status), 1);
    expect_same_expr(c->detection_expr, src->detection_expr);
    EXPECT_GT(run_stored(c->detection_expr, "abcd"), 0);

    EXPECT_EQ(v(c->skip_fp), 1);
    expect_same_condition(c->check_buf, src->check_buf);
    expect_same_condition(c->file_op_name, src->file_op_name);
    expect_same_condition(c->file_op_content, src->file_op_content);
    expect_same_text(c->check_ext, ".php");
    EXPECT_EQ(v(c->check_ext_len), 4u);
    EXPECT_EQ(v(c->script_ext_kind), RULE_RE_REGEX);
    expect_same_text(c->script_ext, src->script_ext);
    EXPECT_EQ(v(c->script_ext_len), v(src->script_ext_len));
    EXPECT_EQ(v(c->script_ext_status), 1);
    expect_same_expr(c->script_ext_expr, src->script_ext_expr);

    EXPECT_EQ(v(c->check_mail), 1);
    EXPECT_EQ(v(c->level), 3);
    EXPECT_EQ(v(c->group_id), 5);
    ASSERT_NE(v(c->functions), nullptr);
    EXPECT_TRUE(in_area(c->functions));
    const auto* fmap = static_cast<const map*>(c->functions);
    EXPECT_EQ(v(fmap->base.node_count), 2u);
    for (const char* name : {"eval", "system"}) {
        void* v = map_get_(&fmap->base, name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_TRUE(in_area(v));
        EXPECT_EQ(tavo::load<int32_t>(v), 1);
    }
    EXPECT_EQ(map_get_(&fmap->base, "exec"), nullptr);
    // Like every typed map of the storage, the value was set through the
    // record's pending-value slot.
    EXPECT_EQ(tavo::load<int32_t>(fmap->pending_value), 1);
    EXPECT_EQ(v(c->has_functions), 1);
    EXPECT_EQ(v(c->action), RULE_ACTION_BLOCK);
    EXPECT_EQ(v(c->check_block), 2);
    EXPECT_EQ(v(c->has_danger_files), 1);
    EXPECT_EQ(v(c->target), 9);
    expect_same_set(c->danger_files, src->danger_files);
    EXPECT_EQ(v(c->next), nullptr);
}

TEST_F(CopyRule, ExceptionChainKeepsItsEntriesInOrder) {
    heap_rule src(new_full_rule());
    rule* c = copy_rule(area.get(), src.get(), 0);
    ASSERT_NE(c, nullptr);
    expect_same_set(c->fp.files, src->fp.files);
    ASSERT_EQ(v(c->fp.list_count), 2);
    ASSERT_TRUE(in_area(c->fp.lists));

    const int32_t a = tavo_rev_ordered_find(set_of(c->fp.files), "a.php", 5);
    const int32_t b = tavo_rev_ordered_find(set_of(c->fp.files), "b.php", 5);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(fp_list_get(&c->fp, b), nullptr);

    std::vector<std::string> chain;
    for (const rule* e = fp_list_get(&c->fp, a); e != nullptr; e = e->next) {
        SCOPED_TRACE(v(e->detection));
        EXPECT_TRUE(in_area(e));
        EXPECT_TRUE(in_area(e->detection));
        EXPECT_EQ(v(e->detection_status), 1);
        EXPECT_TRUE(in_area(e->detection_expr.compiled));
        // Entries carry no function map and no exception lists of their own.
        EXPECT_EQ(v(e->functions), nullptr);
        EXPECT_EQ(v(e->fp.lists), nullptr);
        chain.push_back(v(e->detection));
        ASSERT_LE(chain.size(), 3u);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"^one", "^two", "^three"}));
    // The copies are separate from the heap chain.
    EXPECT_NE(fp_list_get(&c->fp, a), fp_list_get(&src->fp, a));
}

TEST_F(CopyRule, RuleWithoutExceptionsGetsEmptySetAndMap) {
    heap_rule src(new_heap_record());
    src->id = 7;
    compile_detection(src.get(), "^x");
    rule* c = copy_rule(area.get(), src.get(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(v(set_of(c->fp.files)->count), 0u);
    EXPECT_EQ(v(set_of(c->fp.files)->capacity), 0u);
    EXPECT_EQ(v(c->fp.list_count), 0);
    EXPECT_TRUE(in_area(c->fp.lists));  // an empty array, still allocated
    ASSERT_NE(v(c->functions), nullptr);   // every rule has a map, even empty
    EXPECT_EQ(v(static_cast<const map*>(c->functions)->base.node_count), 0u);
    EXPECT_EQ(v(c->action), RULE_ACTION_NO_ACTION);
    EXPECT_EQ(v(c->description), nullptr);
}

TEST_F(CopyRule, FalsePositiveEntryCopiesOnlyItsDetection) {
    heap_rule src(new_entry("^/var/www/.*\\.php"));
    src->fp.list_count = 0;
    rule* c = copy_rule(area.get(), src.get(), 1);
    ASSERT_NE(c, nullptr);
    expect_same_text(c->detection, "^/var/www/.*\\.php");
    EXPECT_EQ(v(c->detection_status), 1);
    expect_same_expr(c->detection_expr, src->detection_expr);
    EXPECT_EQ(v(c->functions), nullptr);
    EXPECT_EQ(v(c->fp.lists), nullptr);
    EXPECT_EQ(tavo::load_ptr(c->fp.files), nullptr);
    EXPECT_EQ(v(c->next), nullptr);
}

// An entry whose description cannot be copied is kept without it; a rule in
// the same position fails.
TEST(CopyRuleFailure, DescriptionThatDoesNotFitFailsOnlyARule) {
    const std::string big(20000, 'd');
    for (int entry : {0, 1}) {
        SCOPED_TRACE(entry);
        heap_rule src(new_entry("^e"));
        src->description = strdup(big.c_str());
        area_buffer area(8000);
        rule* c = copy_rule(area.get(), src.get(), entry);
        if (entry == 0) {
            EXPECT_EQ(c, nullptr);
        } else {
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(v(c->description), nullptr);
            EXPECT_STREQ(c->detection, "^e");
        }
    }
}

TEST(CopyRuleFailure, RecordThatDoesNotFitGivesNull) {
    heap_rule src(new_heap_record());
    area_buffer area(200);
    EXPECT_EQ(copy_rule(area.get(), src.get(), 0), nullptr);
}

// Room needed by a copy of src, measured in a large area.
uint64_t room_for_copy(const rule* src) {
    area_buffer big(1 << 20);
    EXPECT_NE(copy_rule(big.get(), src, 0), nullptr);
    return brp_summary_allocation_size(big.get());
}

TEST(CopyRuleDeathTest, ExceptionListArrayThatDoesNotFitEndsTheProcess) {
    heap_rule src(new_heap_record());
    fill_heap_set(src->fp.files, {"a.php"});
    src->fp.list_count = 20000;  // a 160000-byte array, the only large block
    src->fp.lists = static_cast<unsigned char*>(std::calloc(20000, 8));
    area_buffer area(room_for_copy(src.get()) - 100000);
    EXPECT_EXIT(copy_rule(area.get(), src.get(), 0), ::testing::ExitedWithCode(255),
                "^\\[0007\\] Failed to create fp_rules private array for copy\n$");
}

TEST(CopyRuleDeathTest, ExceptionEntryThatDoesNotFitEndsTheProcess) {
    heap_rule src(new_heap_record());
    fill_heap_set(src->fp.files, {"a.php"});
    src->fp.list_count = 1;
    src->fp.lists = static_cast<unsigned char*>(std::calloc(1, 8));
    rule* first = new_entry("^ok");
    rule* huge = new_heap_record();
    huge->detection = strdup(std::string(100000, 'h').c_str());  // the only large block
    huge->detection_status = -1;
    first->next = huge;
    fp_list_set(&src->fp, 0, first);
    area_buffer area(room_for_copy(src.get()) - 50000);
    EXPECT_EXIT(copy_rule(area.get(), src.get(), 0), ::testing::ExitedWithCode(255),
                "^\\[0008\\] Failed to create fp_rules private array for copy\n$");
}

// Two passes of a build copy rules built afresh from the same sources into
// two areas at different addresses: the areas may differ only in pointer
// words (the rules file relocates exactly those).
TEST(CopyRuleLayout, TwoAreasDifferOnlyInPointerWords) {
    area_buffer a(1 << 16), b(1 << 16);
    // The first pass's heap rules stay alive during the second, so the heap
    // addresses of the two passes certainly differ.
    std::vector<heap_rule> sources;
    for (area_buffer* area : {&a, &b}) {
        sources.emplace_back(new_full_rule());
        rule* c1 = copy_rule(area->get(), sources.back().get(), 0);
        sources.emplace_back(new_entry("^entry"));
        rule* c2 = copy_rule(area->get(), sources.back().get(), 1);
        ASSERT_NE(c1, nullptr);
        ASSERT_NE(c2, nullptr);
        c1->next = c2;
    }
    ASSERT_EQ(brp_summary_allocation_size(a.get()), brp_summary_allocation_size(b.get()));
    tavo_test::address_words(a.all(), b.all());  // fails on any other difference
}

// ---- free_rule --------------------------------------------------------------

// The sanitizer build's leak check sees every block that free_rule misses.
TEST(FreeRule, ReleasesAFullRuleAndAcceptsNull) {
    free_rule(new_full_rule());
    free_rule(new_heap_record());
    free_rule(nullptr);
    rule_re re{};
    compile_condition(&re, "^q");
    free_rule_re(&re);
    EXPECT_EQ(v(re.text), nullptr);
    EXPECT_EQ(v(re.expr.compiled), nullptr);
    EXPECT_EQ(v(re.expr.study), nullptr);
}

}  // namespace

#include "rule_compile.h"

#include <pcre.h>

#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "fail.h"
#include "map.h"
#include "messages.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"

namespace {

// The stored study block: the first study_size bytes of PCRE's extra-data
// record. Only its leading flags word is meaningful once stored (patterns run
// without start optimisation); the words after it hold the build-time heap
// address of the study data and bytes PCRE may leave unset, so they are
// stored as zero. That keeps the storage free of outside addresses and makes
// every build pass write the same bytes; pcre_exec treats the null study
// pointer as "no study data".
void portable_study_copy(unsigned char* dst, const pcre_extra* extra, std::size_t n) {
    std::memset(dst, 0, n);
    std::memcpy(dst, &extra->flags, n < sizeof extra->flags ? n : sizeof extra->flags);
}

// Storage copy of a byte block, when both the address and the size are set;
// null otherwise. A failed copy clears ok; so does a block too large for one
// allocation request of the area. (Record fields are packed, so the copies
// are returned rather than written through field addresses.)
unsigned char* copy_block(void* storage, const unsigned char* src, uint64_t size, bool& ok) {
    if (src == nullptr || size == 0) return nullptr;
    if (size > static_cast<uint64_t>(INT32_MAX)) {
        ok = false;
        return nullptr;
    }
    auto* c = static_cast<unsigned char*>(brp_dup(storage, src, size));
    if (c == nullptr) ok = false;
    return c;
}

// Storage copy of an expression's blocks: the compiled block, then the study
// block. A failed copy clears ok; the sizes are kept as given.
compiled_expr copy_expr(void* storage, const compiled_expr& src, bool& ok) {
    compiled_expr c{};
    c.compiled_size = src.compiled_size;
    c.compiled = copy_block(storage, src.compiled, src.compiled_size, ok);
    if (!ok) return c;
    c.study_size = src.study_size;
    c.study = copy_block(storage, src.study, src.study_size, ok);
    return c;
}

// Storage copy of a string when present; a failed copy clears ok.
char* copy_text(void* storage, const char* src, bool& ok) {
    if (src == nullptr) return nullptr;
    char* c = brp_strdup(storage, src);
    if (c == nullptr) ok = false;
    return c;
}

// PCRE sizes a compiled pattern by an estimate and may leave the bytes past
// its code unset (a named back reference such as (?<n>x)\k<n> does); those
// bytes are copied into the storage with the block. While a pattern compiles,
// PCRE therefore takes zeroed memory, so every build pass stores the same
// bytes.
void* zeroed_pcre_malloc(std::size_t n) { return std::calloc(1, n != 0 ? n : 1); }

struct zeroed_pcre_memory {
    zeroed_pcre_memory() : saved(pcre_malloc) { pcre_malloc = zeroed_pcre_malloc; }
    ~zeroed_pcre_memory() { pcre_malloc = saved; }
    zeroed_pcre_memory(const zeroed_pcre_memory&) = delete;
    zeroed_pcre_memory& operator=(const zeroed_pcre_memory&) = delete;
    void* (*saved)(std::size_t);
};

rev_ordered_set* as_set(unsigned char* bytes) { return reinterpret_cast<rev_ordered_set*>(bytes); }
const rev_ordered_set* as_set(const unsigned char* bytes) {
    return reinterpret_cast<const rev_ordered_set*>(bytes);
}

}  // namespace

int32_t compile_pcre(const char* text, compiled_expr* out) {
    *out = compiled_expr{};

    zeroed_pcre_memory zeroed;
    const char* error = nullptr;
    int error_offset = 0;
    pcre* re = pcre_compile(text, 0, &error, &error_offset, nullptr);
    if (re == nullptr) return -1;

    error = nullptr;
    pcre_extra* extra = pcre_study(re, 0, &error);
    if (error != nullptr) {
        pcre_free_study(extra);
        pcre_free(re);
        return -1;
    }

    int32_t status = -1;
    unsigned char* code_copy = nullptr;
    std::size_t code_size = 0;
    if (pcre_fullinfo(re, extra, PCRE_INFO_SIZE, &code_size) == 0 && code_size != 0) {
        code_copy = static_cast<unsigned char*>(std::calloc(1, code_size));
        if (code_copy != nullptr) {
            std::memcpy(code_copy, re, code_size);
            status = 1;
        }
    }

    unsigned char* study_copy = nullptr;
    std::size_t study_bytes = 0;
    if (pcre_fullinfo(re, extra, PCRE_INFO_STUDYSIZE, &study_bytes) == 0 && study_bytes != 0 && extra != nullptr) {
        study_copy = static_cast<unsigned char*>(std::calloc(1, study_bytes));
        if (study_copy != nullptr)
            portable_study_copy(study_copy, extra, study_bytes);
        else
            status = -1;
    }

    pcre_free_study(extra);
    pcre_free(re);

    if (status != 1) {
        // A failed compile leaves nothing behind for the caller to release.
        std::free(code_copy);
        std::free(study_copy);
        return -1;
    }
    *out = compiled_expr{code_copy, code_size, study_copy, study_copy != nullptr ? study_bytes : 0};
    return status;
}

void free_compiled_expr(compiled_expr* expr) {
    std::free(expr->compiled);
    std::free(expr->study);
    *expr = compiled_expr{};
}

stored_pcre compile_pcre_into_storage(void* storage, const char* text) {
    stored_pcre out;
    compiled_expr heap{};
    bool ok = compile_pcre(text, &heap) == 1;
    if (ok) out.expr = copy_expr(storage, heap, ok);
    out.status = ok ? 1 : -1;
    free_compiled_expr(&heap);
    return out;
}

rule_re* copy_rule_re(void* storage, rule_re* dst, const rule_re* src) {
    bool ok = true;
    dst->len = src->len;
    dst->text = copy_text(storage, src->text, ok);
    if (!ok) return nullptr;
    dst->kind = src->kind;
    dst->status = src->status;
    dst->expr = copy_expr(storage, src->expr, ok);
    if (!ok) return nullptr;
    return dst;
}

rule* copy_rule(void* storage, const rule* src, int entry) {
    auto* r = static_cast<rule*>(brp_calloc(storage, 1, static_cast<int32_t>(RULE_SIZE)));
    if (r == nullptr) return nullptr;

    // Identity. An exception without a description copy is still usable.
    r->id = src->id;
    bool ok = true;
    r->description = copy_text(storage, src->description, ok);
    if (!ok && entry == 0) return nullptr;
    ok = true;

    // Detection.
    r->detection_kind = src->detection_kind;
    r->detection_string = copy_text(storage, src->detection_string, ok);
    if (!ok) return nullptr;
    r->detection_string_len = src->detection_string_len;
    r->detection_char = src->detection_char;

    r->detection = copy_text(storage, src->detection, ok);
    if (!ok) return nullptr;
    r->detection_status = src->detection_status;
    r->detection_expr = copy_expr(storage, src->detection_expr, ok);
    if (!ok) return nullptr;

    // Parameter conditions.
    r->skip_fp = src->skip_fp;
    if (copy_rule_re(storage, &r->check_buf, &src->check_buf) == nullptr) return nullptr;
    if (copy_rule_re(storage, &r->file_op_name, &src->file_op_name) == nullptr) return nullptr;
    if (copy_rule_re(storage, &r->file_op_content, &src->file_op_content) == nullptr) return nullptr;

    // Endings of a parameter and of the running script.
    r->check_ext_len = src->check_ext_len;
    r->check_ext = copy_text(storage, src->check_ext, ok);
    if (!ok) return nullptr;
    r->script_ext_len = src->script_ext_len;
    r->script_ext = copy_text(storage, src->script_ext, ok);
    if (!ok) return nullptr;
    r->script_ext_kind = src->script_ext_kind;
    r->script_ext_status = src->script_ext_status;
    r->script_ext_expr = copy_expr(storage, src->script_ext_expr, ok);
    if (!ok) return nullptr;

    r->check_mail = src->check_mail;
    r->evaluated_code = src->evaluated_code;
    r->level = src->level;
    r->group_id = src->group_id;

    // Function names: every rule gets a map (possibly empty); an exception
    // only when its source has one.
    if (src->functions != nullptr || entry == 0) {
        auto* fmap = static_cast<brp_map*>(brp_calloc(storage, 1, static_cast<int32_t>(MAP_RECORD_SIZE)));
        if (fmap == nullptr) return nullptr;
        r->functions = fmap;
        if (src->functions != nullptr) {
            const auto* heap_map = static_cast<const map*>(src->functions);
            map_iter it = map_iter_();
            for (const char* key = map_next_(&heap_map->base, &it); key != nullptr;
                 key = map_next_(&heap_map->base, &it)) {
                // The value goes through the record's pending-value slot, as
                // for every typed map of the storage.
                if (brp_map_set<int32_t>(fmap, key, 1, storage) == -1) return nullptr;
            }
        }
    }

    r->has_functions = src->has_functions;
    r->action = src->action;
    r->check_block = src->check_block;
    r->has_danger_files = src->has_danger_files;
    r->target = src->target;

    if (copy_rev_ordered_set_from_list(as_set(r->danger_files), as_set(src->danger_files), storage) == -1)
        return nullptr;

    r->fp.list_count = src->fp.list_count;
    if (entry != 0) return r;

    if (copy_rev_ordered_set_from_list(as_set(r->fp.files), as_set(src->fp.files), storage) == -1) return nullptr;

    const int32_t count = src->fp.list_count;
    r->fp.lists = static_cast<unsigned char*>(brp_calloc(storage, count, 8));
    if (r->fp.lists == nullptr) fail(MSG_FAILED_CREATE_FP_0007);

    for (int32_t i = 0; i < count; ++i) {
        rule* tail = nullptr;
        for (const rule* e = src->fp.lists ? fp_list_get(&src->fp, i) : nullptr; e != nullptr; e = e->next) {
            rule* c = copy_rule(storage, e, 1);
            if (c == nullptr) fail(MSG_FAILED_CREATE_FP_0008);
            c->next = nullptr;
            if (tail == nullptr)
                fp_list_set(&r->fp, i, c);
            else
                tail->next = c;
            tail = c;
        }
    }
    return r;
}

void free_rule_re(rule_re* re) {
    if (re == nullptr) return;
    std::free(re->text);
    re->text = nullptr;
    free_compiled_expr(&re->expr);
}

void free_rule(rule* r) {
    if (r == nullptr) return;
    std::free(r->description);
    std::free(r->detection);
    std::free(r->detection_string);
    free_compiled_expr(&r->detection_expr);
    free_rule_re(&r->check_buf);
    free_rule_re(&r->file_op_name);
    free_rule_re(&r->file_op_content);
    std::free(r->check_ext);
    std::free(r->script_ext);
    free_compiled_expr(&r->script_ext_expr);
    if (r->functions != nullptr) {
        auto* m = static_cast<map*>(r->functions);
        map_deinit_(&m->base);
        std::free(m);
    }
    tavo_deallocated_rev_ordered_set(as_set(r->danger_files));
    tavo_deallocated_rev_ordered_set(as_set(r->fp.files));
    if (r->fp.lists != nullptr) {
        for (int32_t i = 0; i < r->fp.list_count; ++i) {
            rule* e = fp_list_get(&r->fp, i);
            while (e != nullptr) {
                rule* next = e->next;
                free_rule(e);
                e = next;
            }
        }
        std::free(r->fp.lists);
    }
    std::free(r);
}

#include "mkpd.h"

#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_io.h"
#include "fail.h"
#include "global_data.h"
#include "isolated_build.h"
#include "messages.h"
#include "mkbin.h"
#include "pattern_db_description.h"
#include "pattern_db_format.h"
#include "pattern_db_writer.h"
#include "region_allocator.h"
#include "restore_verification.h"
#include "source_validation.h"
#include "tavo_storage.h"

namespace {

constexpr const char* PD_FINAL = ".rules.v2";
constexpr const char* PD_RAW = ".rules.v2.raw";

struct storage_build {
    std::unique_ptr<sizing_room> room;
    global_data* gd = nullptr;
};

// One pass of the build sequence into the tool's sizing room.
storage_build build_storage() {
    storage_build b;
    b.room = std::make_unique<sizing_room>();
    void* area = b.room->data();
    // Initialising an area writes through all of it: the build takes the
    // 20 MiB a sizing pass had before the room grew, not the whole room.
    const uint64_t size = std::min<uint64_t>(b.room->size(), sizing_room::FALLBACK_SIZE);
    if (area == nullptr || brp_malloc_init2(area, size) != 0)
        fail(MSG_STORAGE_INITIALIZATION_PATTERN_0250);
    void* root = brp_calloc(area, 1, static_cast<int32_t>(GLOBAL_DATA_SIZE));
    if (root == nullptr || brp_make_pointers_table(area, 1) != 0 || brp_set_pointer_to_number(area, 0, root) != 0)
        fail(MSG_STORAGE_INITIALIZATION_PATTERN_0250);
    fill_from_sources(area, root);
    b.gd = static_cast<global_data*>(root);
    return b;
}

// What the runtime's reader must find in the file.
struct expected_database {
    int64_t signature = 0;
    std::vector<std::string> functions;
};

std::vector<std::string> listed_functions;

void list_function(const char* name, const char*, int, int, const void*) {
    listed_functions.emplace_back(name != nullptr ? name : "");
}

// Hyperscan's own check of every database of the written file, whole (the
// bytecode's checksum too), which no worker pays for at attach: each image
// is copied to an aligned buffer, serialised and deserialised. The reason on
// failure, or none.
std::optional<std::string> check_databases(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "it cannot be read back";
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    if (bytes.size() < PD_HEADER_SIZE) return "it is shorter than its header";
    const auto h = tavo::load<pd_file_header>(bytes.data());
    for (uint64_t at = h.scratch_list; at != 0 && at + 8 <= bytes.size(); at += 8) {
        const uint64_t db = tavo::load<uint64_t>(bytes.data() + at);
        if (db == 0) break;
        if (db + HS_IMAGE_HEADER_SIZE > bytes.size()) return "a database lies outside it";
        const auto image = tavo::load<hs_image_header>(bytes.data() + db);
        const uint64_t size = HS_IMAGE_HEADER_SIZE + image.length;
        if (size > bytes.size() - db) return "a database lies outside it";
        void* copy = std::aligned_alloc(PD_DATABASE_ALIGN, (size + PD_DATABASE_ALIGN - 1) / PD_DATABASE_ALIGN *
                                                               PD_DATABASE_ALIGN);
        if (copy == nullptr) return "out of memory";
        std::memcpy(copy, bytes.data() + db, size);
        char* serialized = nullptr;
        std::size_t serialized_size = 0;
        hs_database_t* again = nullptr;
        const bool sound =
            hs_serialize_database(static_cast<hs_database_t*>(copy), &serialized, &serialized_size) == HS_SUCCESS &&
            hs_deserialize_database(serialized, serialized_size, &again) == HS_SUCCESS;
        std::free(serialized);
        if (again != nullptr) hs_free_database(again);
        std::free(copy);
        if (!sound) return "Hyperscan refuses one of its databases";
    }
    return std::nullopt;
}

// Attaches path with the runtime's reader and compares what it enumerates
// with what was written. The reason on failure, or none.
std::optional<std::string> check_with_reader(const std::string& path, const expected_database& expected) {
    if (std::optional<std::string> problem = check_databases(path)) return problem;
    tavo_pd_set_v2_database_paths(path.c_str(), path.c_str());
    if (tavo_pd_database_init() != 1) return "the runtime does not attach it";
    listed_functions.clear();
    std::optional<std::string> problem;
    if (tavo_pd_database_func_foreach(list_function) != 1) problem = "its descriptors cannot be listed";
    else if (listed_functions != expected.functions) problem = "its descriptors differ from the sources' functions";
    else if (tavo_get_current_db_sig() != expected.signature) problem = "its signature differs from the sources'";
    tavo_pd_database_deinit();
    return problem;
}

}  // namespace

int mk_pattern_db(bool partial) {
    // The sources pass the same checks as for mkbin.
    require_readable_rules_source("rules.yaml", MSG_FAILED_OPEN_FILE_0085);
    require_well_formed_rules_source("rules.yaml");
    storage_build storage = build_storage();
    // The storage is verified against the sources as mkbin verifies the one
    // it reads back, with the same messages: mkpd builds nothing mkbin refuses
    // (a false-positive sample that fails, a rule that differs from its source).
    test_restore_data(storage.room->data(), storage.room->data());
    const pd_description description = describe_pattern_database(storage.room->data(), *storage.gd, partial);

    expected_database expected;
    expected.signature = description.signature;
    for (const pd_function& f : description.functions) expected.functions.push_back(f.name);

    std::string error;
    if (!write_pattern_database(description, PD_RAW, &error))
        fail(MSG_PATTERN_DATABASE_CREATION_0255, error.c_str());
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        unlink(PD_RAW);
        fail(MSG_PATTERN_DATABASE_CHECK_0256, std::strerror(errno));
    }
    if (std::optional<std::string> problem = check_with_reader(std::string(cwd) + "/" + PD_RAW, expected)) {
        unlink(PD_RAW);
        fail(MSG_PATTERN_DATABASE_CHECK_0256, problem->c_str());
    }
    if (std::rename(PD_RAW, PD_FINAL) != 0) {
        const int e = errno;
        unlink(PD_RAW);
        fail(MSG_CANT_RENAME_0202, PD_RAW, PD_FINAL, e, std::strerror(e));
    }
    chmod(PD_FINAL, 0644);
    return 0;
}

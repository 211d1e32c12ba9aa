// A rules storage built by the real tool from a fixture and attached as the
// runtime's global copy, for tests of the runtime units that read the rules.
//
//   tavo_test::AttachedStorage s("fast-checks-sources");  // mkbin, restore, attach
//   ASSERT_TRUE(s.ok());
//   ... tavo_global_copy points at the root record ...
//   // destruction detaches and frees the area
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli_support.h"
#include "global_copy.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace tavo_test {

#if defined(MAKE_STORAGE_BIN) && defined(FIXTURES_DIR)
class AttachedStorage {
public:
    // Copies the fixture's files into a temporary directory, runs mkbin there
    // and restores ".rules" with the rules-file reader; a gtest failure, and
    // ok() false, when a step fails.
    explicit AttachedStorage(const std::string& fixture) {
        copy_dir_files(std::string(FIXTURES_DIR) + "/" + fixture, dir_.path());
        const RunResult r = run_tool(dir_.path(), {"mkbin"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (r.status != 0) return;
        area_ = brp_restore_dump(dir_.file(".rules").c_str(), TAVO_RULES_FILE_KEY);
        EXPECT_NE(area_, nullptr);
        if (area_ == nullptr) return;
        root_ = static_cast<global_data*>(brp_get_pointer_with_number(area_, 0));
        EXPECT_NE(root_, nullptr);
        attach();
    }
    ~AttachedStorage() {
        if (tavo_global_copy == root_) tavo_global_copy = nullptr;
        std::free(area_);
    }
    AttachedStorage(const AttachedStorage&) = delete;
    AttachedStorage& operator=(const AttachedStorage&) = delete;

    bool ok() const { return root_ != nullptr; }
    global_data* root() const { return root_; }
    // Makes this storage the global copy again (another one may have taken it).
    void attach() const { tavo_global_copy = root_; }

private:
    TempDir dir_;
    void* area_ = nullptr;
    global_data* root_ = nullptr;
};
#endif

}  // namespace tavo_test

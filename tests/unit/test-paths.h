// Where the unit tests find the source folder and the build's own files. The paths are
// compiled into one file that the build writes (generated/test-paths.cpp, see CMakeLists.txt)
// rather than into each test file's command line: an absolute path there differs from clone to
// clone and would keep those files out of the compiler cache that the other clones filled.
#pragma once

namespace test_paths {

extern const char* const source_dir;      // the source folder
extern const char* const boot_image_file; // the boot image that the build's zan-bootgen wrote
extern const char* const executable;      // the built zan executable

} // namespace test_paths

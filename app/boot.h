// Start-up of the language-level half. The sources written in Zan (base values, the native!,
// action! and op! definitions, the constants, the library) reach the executable as the boot
// image, which the build's zan-bootgen writes in ZANBIN boot mode: word-with-value records
// that give the datatype words and make their values, then for each source two literal
// cells, its segment number and its code. Start-up decodes the image into the root block and
// runs the code of each source in order, interpreted, once the runtime is initialised and
// before any script.
#pragma once
#include <cstdint>
#include <string>

#include "runtime-core/cell.h"

namespace boot {

// The boot image that the build embeds (a generated source).
extern const uint8_t kImage[];
extern const uint32_t kImageSize;

// The whole boot program: load(kImage), then run_segments(). May collect.
void run();

// Makes the routines and decodes an image into the root block with the collector off and the
// boot flag as the runtime initialisation left it (set): every word of the sources is then
// in the global context, and the literal cells lie in the root block, which never moves. A
// missing magic or a corrupt compressed body ends the process with status 1 and its message.
void load(const uint8_t* image, uint32_t size);

// The literal cells of the loaded image: their count and cell number n (not checked).
uint32_t literal_count();
const Cell* literal(uint32_t n);

// The segments of the sources, and the start-up steps between them: the one place their
// numbers are set. Each source of the image carries its segment's number (zan-bootgen writes
// it); a step runs before the first source of a higher segment, or after the last source.
enum Segment : int32_t {
    kLibrary = 1,      // the library up to the URLs
    kCompiled = 2,     // step: library functions get their code of their own
    kLateLibrary = 10, // URLs, files, loading, the preprocessor, reactivity, the tools and the
                       // command line's arguments
    kEventType = 11,   // step: event! is registered
    kGui = 12,         // the GUI layer and the console
    kBackend = 13,     // step: the GUI backend starts and binds the view platform's routines
};

// The sources that start a segment (paths from the source folder, as boot-sources.txt names
// them); the sources before the first start segment kLibrary, and each later source takes the
// segment of the one before it. zan-bootgen fails when one of them is not among its sources.
struct SegmentStart {
    const char* source;
    Segment segment;
};
inline constexpr SegmentStart kSegmentStarts[] = {
    {"library/url.zan", kLateLibrary},
    {"gui-layer/faces.zan", kGui},
};

// Enables the collector, clears the boot flag and runs the code of each source in order;
// the steps between segments (kCompiled: library functions' own code, kEventType: event!,
// kBackend: the GUI backend's start-up) run
// where their segments fall, after the last source when no source follows them. May collect
// and run user code.
void run_segments();

// The title of the box that reports an error no try took: the title of the running script's
// header (system/script/header/title) when it is a string, else "Zan NoName App". Never
// collects: its names are words of the boot sources, and making a symbol that exists
// allocates nothing.
std::u16string error_box_title();

} // namespace boot

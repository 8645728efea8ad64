#include "runtime-core/memory.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime-core/collector.h"
#include "runtime-core/core-services.h"
#include "runtime-core/heap.h"
#include "runtime-core/platform.h"
#include "runtime-core/runtime.h"
#include "runtime-core/throw.h"

namespace memory {

MemoryRecord record;
detail::DeadCursor detail::dead_cursor;

namespace {

// An OS block starts with its rounded size; the frame follows, pointer-aligned.
constexpr size_t kPrefix = sizeof(void*);
constexpr size_t kPage = 4096;
// Free and moved node slots carry a tag in their low bits; buffer addresses never do.
constexpr uintptr_t kTagFree = 1;
constexpr uint32_t kSeriesHeaderCount = 20; // what a series frame's header counts for
// The largest capacity a series may ask for: sizes stay positive as signed 32-bit numbers.
constexpr uint64_t kMaxSeriesBytes = 0x7FFFFFFFu - 2 * kMaxFrameSize;

static_assert((kPrefix + sizeof(SeriesFrame)) % 8 == 0, "buffers start 8-byte aligned");
static_assert((kPrefix + sizeof(BigFrame)) % 8 == 0, "big buffers start 8-byte aligned");
static_assert(sizeof(NodeFrame) % sizeof(uintptr_t) == 0, "node slots are aligned");

bool fault_pending = false;

// The queued dead nodes are a bit per slot of each frame that has some; the queue array lists
// those frames. Returning a batch walks each frame's bits upwards, which hands the nodes back
// in id order (the order the free lists, and so the ids of later nodes, depend on) without a
// sort.
constexpr uint32_t kPendingWords = (kNodeSlotMask + 1) / 64;
std::vector<uint32_t> pending_index; // per frame number: 1 + its place in the queue array, or 0
std::vector<uint64_t> pending_bits;  // kPendingWords words per entry of the queue array

// Where queue_dead_run left off (detail::DeadCursor), kept from one run to the next (a heap of
// live and dead buffers in turn has runs of one). Forgotten whenever the queue is flushed, the
// bits may have moved or the frame is released.
using QueueCursor = detail::DeadCursor;
QueueCursor& cursor = detail::dead_cursor;

uintptr_t free_tag(uint32_t next) {
    return static_cast<uintptr_t>(next) << 2 | kTagFree;
}

uint32_t node_id(const NodeFrame* frame, uint32_t slot) {
    return frame->number << kNodeSlotBits | slot;
}

void init_node_free_list(NodeFrame* frame) {
    uintptr_t* slots = frame->slots();
    for (uint32_t i = 0; i + 1 < frame->capacity; ++i) slots[i] = free_tag(node_id(frame, i + 1));
    slots[frame->capacity - 1] = free_tag(0);
    frame->free_head = node_id(frame, 0);
}

// A frame number for a new node frame: the lowest free entry of the node table (in torture
// mode the next free one after the number handed out last, coming round to the lowest only
// when the table can grow no more).
uint32_t take_frame_number(NodeFrame* frame) {
    constexpr uint32_t kMaxFrames = 1u << (32 - kNodeSlotBits - 2); // ids << 2 fit 32 bits
    auto claim = [frame](uint32_t number) {
        record.node_frames[number] = frame;
        record.next_frame_number = number + 1;
        return number;
    };
    const uint32_t start = record.torture ? std::max(record.next_frame_number, 1u) : 1;
    for (uint32_t i = start; i < record.node_frames_size; ++i)
        if (!record.node_frames[i]) return claim(i);
    uint32_t old_size = record.node_frames_size;
    if (old_size < kMaxFrames) {
        uint32_t new_size = old_size < 16 ? 16 : old_size * 2;
        record.node_frames = static_cast<NodeFrame**>(
            memory::realloc(record.node_frames, new_size * sizeof(NodeFrame*)));
        for (uint32_t i = old_size; i < new_size; ++i) record.node_frames[i] = nullptr;
        record.node_frames_size = new_size;
        return claim(old_size == 0 ? 1 : old_size);
    }
    for (uint32_t i = 1; i < start && i < record.node_frames_size; ++i)
        if (!record.node_frames[i]) return claim(i);
    raise(Fault::no_memory);
}

bool has_room(const SeriesFrame* frame, uint32_t total) {
    return static_cast<size_t>(frame->end - frame->top) > total;
}

BigFrame* alloc_big_frame(uint32_t total, bool or_null = false) {
    auto* frame = static_cast<BigFrame*>(alloc_os_block(sizeof(BigFrame) + total, or_null));
    if (!frame) return nullptr;
    frame->next = nullptr;
    frame->prev = nullptr;
    frame->size = total;
    BigFrame** link = &record.first_big_frame;
    while (*link) link = &(*link)->next;
    *link = frame;
    return frame;
}

void init_header(Buffer* b, uint32_t flags, uint32_t size, int32_t offset) {
    b->flags = flags;
    b->node = 0;
    b->size = size;
    uint32_t at;
    if (offset == -1) {
        at = size / 2;
        b->flags |= kFlagMiddle;
    } else {
        at = std::min(static_cast<uint32_t>(std::max(offset, 0)), size);
    }
    b->head = b->tail = at;
}

uint32_t capacity_for(uint32_t count, uint32_t unit) {
    uint64_t bytes = static_cast<uint64_t>(count) * unit;
    if (bytes > kMaxSeriesBytes) raise(Fault::no_memory);
    return static_cast<uint32_t>((bytes + 15) & ~uint64_t(15));
}

// The flags of a buffer that takes over from `source`: the source's own bits, with the
// placement bits (fixed, big) those of the new buffer. The mark never carries over.
uint32_t inherited_flags(uint32_t source, uint32_t target) {
    constexpr uint32_t kPlacement = kFlagFixed | kFlagBig;
    return (source & ~(kPlacement | kFlagMark)) | (target & kPlacement);
}

// ZAN_GC_TORTURE=after-boot: torture begins once start-up has run the boot program.
bool torture_after_boot = false;

} // namespace

// --- Set-up -----------------------------------------------------------------------------

void begin_deferred_torture() {
    if (torture_after_boot) record.torture = true;
}

void init() {
    if (record.free_node_queue || record.first_node_frame || record.first_series_frame ||
        record.first_big_frame)
        release_all();
    // The count goes on from where the last runtime left it, so that an address kept with
    // a count then is never taken for good in the new one.
    const uint32_t relocations = record.relocations + 1;
    record = MemoryRecord{};
    record.relocations = relocations;
    record.free_node_queue =
        static_cast<uint32_t*>(memory::alloc(kFreeNodeQueueSize * sizeof(uint32_t)));
    const char* torture = std::getenv("ZAN_GC_TORTURE");
    record.torture = torture && std::strcmp(torture, "1") == 0;
    torture_after_boot = torture && std::strcmp(torture, "after-boot") == 0;
    fault_pending = false;
}

void release_all() {
    while (record.first_node_frame) free_node_frame(record.first_node_frame);
    while (record.first_series_frame) free_series_frame(record.first_series_frame);
    while (record.first_big_frame) free_big_frame(record.first_big_frame);
    release_quarantine();
    release_spare_blocks(true);
    memory::free(record.node_frames);
    memory::free(record.free_node_queue);
    // Queued nodes of the frames just released are forgotten.
    std::fill(pending_bits.begin(), pending_bits.end(), 0);
    std::fill(pending_index.begin(), pending_index.end(), 0);
    cursor = QueueCursor{};
    bool torture = record.torture;
    const uint32_t relocations = record.relocations + 1;
    record = MemoryRecord{};
    record.torture = torture;
    record.relocations = relocations;
}

// --- Failures ---------------------------------------------------------------------------

bool has_fault_hook() {
    return core_services::current().memory_fault != nullptr;
}

void raise(Fault fault) {
    if (const auto hook = core_services::current().memory_fault) hook(fault);
    runtime::quit(fault == Fault::no_memory ? runtime::kErrorOutOfMemory : runtime::kErrorUnknown,
                  ZAN_CALLER_ADDRESS());
}

void raise_deferred_fault() {
    if (!fault_pending) return;
    fault_pending = false;
    raise(Fault::wrong_mem);
}

// --- OS blocks ----------------------------------------------------------------------------

namespace {

// What a kept block holds at its frame address (the rest of it is poisoned).
struct KeptBlock {
    KeptBlock* next;
    size_t rounded;
    int32_t cycle; // the collector's cycle count when it was kept
};
// Spare blocks are frames of the usual sizes, which a frame of the same size takes, and big
// frames, which a big frame up to half as large takes (the smallest kept block that serves
// it): a program that makes and drops large series (a copy of a long text, a new block of a
// million values) then reuses pages that are mapped already, where mapping and faulting in
// fresh ones costs far more than filling them. Where the system releases parts of a block, a
// big frame that no kept block serves so takes the end of the smallest larger one, which stays
// kept for the rest: the series a program drops are rarely of the sizes it makes next. (A
// frame of the usual sizes takes a kept one of its size or fresh pages, which are mapped in one
// request, and leaves the big blocks to big frames.) Big frames are kept up to kSpareBigBytes in
// all.
constexpr size_t kLargestSpare = kMaxFrameSize + 2 * kPage;
constexpr size_t kSpareBigBytes = size_t{256} << 20;
// A kept block goes back to the system when that many collections have passed without a
// frame taking it: a program whose work comes in rounds (which each make and drop the same
// large series) finds its blocks again in the next round, even when the other work between
// two rounds collects several times.
constexpr int32_t kSpareCycles = 8;

size_t& size_prefix(void* frame) {
    return *reinterpret_cast<size_t*>(static_cast<uint8_t*>(frame) - kPrefix);
}
size_t rounded_size(const void* frame) {
    return size_prefix(const_cast<void*>(frame));
}

void keep_block(void*& list, void* frame) {
    size_t rounded = rounded_size(frame);
    poison(frame, rounded - kPrefix);
    unpoison(frame, sizeof(KeptBlock));
    auto* kept = static_cast<KeptBlock*>(frame);
    kept->next = static_cast<KeptBlock*>(list);
    kept->rounded = rounded;
    kept->cycle = collector::state.series_cycles;
    list = kept;
    record.os_bytes -= static_cast<int64_t>(rounded);
}

// Whether a kept block of `kept` bytes serves a request for `rounded`.
bool spare_fits(size_t kept, size_t rounded) {
    return kept == rounded || (rounded > kLargestSpare && kept > rounded && kept / 2 <= rounded);
}

// Cuts the last `rounded` bytes (a multiple of the page size, less than the kept block's
// size) off a kept block and answers them as a block of their own.
void* cut_spare_block(KeptBlock* kept, size_t rounded) {
    kept->rounded -= rounded;
    size_prefix(kept) = kept->rounded;
    uint8_t* frame = reinterpret_cast<uint8_t*>(kept) + kept->rounded;
    unpoison(frame - kPrefix, rounded);
    size_prefix(frame) = rounded;
    record.os_bytes += static_cast<int64_t>(rounded);
    return frame;
}

// The kept block that serves a request best: the same size, else the smallest that fits, else
// the end of the smallest larger one.
void* take_spare_block(size_t rounded) {
    KeptBlock** best = nullptr;
    KeptBlock* larger = nullptr;
    for (auto** link = reinterpret_cast<KeptBlock**>(&record.spare_blocks); *link;
         link = &(*link)->next) {
        KeptBlock* kept = *link;
        if (!spare_fits(kept->rounded, rounded)) {
            if (rounded > kLargestSpare && kept->rounded > rounded &&
                (!larger || kept->rounded < larger->rounded))
                larger = kept;
            continue;
        }
        if (!best || kept->rounded < (*best)->rounded) best = link;
        if (kept->rounded == rounded) break;
    }
    if (!best)
        return larger && platform::releases_parts() ? cut_spare_block(larger, rounded) : nullptr;
    KeptBlock* kept = *best;
    *best = kept->next;
    const size_t size = kept->rounded;
    unpoison(kept, size - kPrefix);
    record.os_bytes += static_cast<int64_t>(size);
    return kept;
}

// The bytes of the kept big blocks.
size_t spare_big_bytes() {
    size_t bytes = 0;
    for (auto* kept = static_cast<const KeptBlock*>(record.spare_blocks); kept; kept = kept->next)
        if (kept->rounded > kLargestSpare) bytes += kept->rounded;
    return bytes;
}

// Returns a block to the system. Answers false when that failed during a cycle (the fault is
// raised at its end); a failure outside a cycle raises Fault::wrong_mem at once.
bool release_block(void* frame) {
    uint8_t* block = static_cast<uint8_t*>(frame) - kPrefix;
    size_t rounded = rounded_size(frame);
    unpoison(block, rounded);
    uint32_t code = runtime::catch_level(runtime::kLevelMemory,
                                         [&] { platform::free_virtual(block, rounded); });
    if (code == 0) return true;
    if (code != runtime::kThrowAllocVirtual && code != runtime::kThrowFreeVirtual)
        runtime::rethrow();
    runtime::reset_thrown_code();
    // A cycle raises nothing while it runs: the failure waits for its end.
    if (!collector::busy()) raise(Fault::wrong_mem);
    fault_pending = true;
    return false;
}

} // namespace

namespace {

// Whether a new series or node frame has its pages mapped at once: its allocation fills it
// from the start. Not in torture mode, whose every cycle takes fresh frames and uses little
// of each.
bool prefaulted() {
    return !record.torture;
}

} // namespace

void* alloc_os_block(size_t size, bool or_null, bool prefault) {
    if (size > SIZE_MAX / 2) {
        if (or_null) return nullptr;
        raise(Fault::no_memory);
    }
    size_t rounded = (size + kPrefix + kPage - 1) & ~(kPage - 1);
    if (void* spare = take_spare_block(rounded)) return spare;
    void* block = nullptr;
    uint32_t code = runtime::catch_level(
        runtime::kLevelMemory, [&] { block = platform::alloc_virtual(rounded, false, prefault); });
    if (code == runtime::kThrowAllocVirtual && record.spare_blocks && !collector::busy()) {
        // The kept blocks go back before the system's refusal counts.
        runtime::reset_thrown_code();
        release_spare_blocks(true);
        code = runtime::catch_level(runtime::kLevelMemory, [&] {
            block = platform::alloc_virtual(rounded, false, prefault);
        });
    }
    if (code == runtime::kThrowAllocVirtual || code == runtime::kThrowFreeVirtual) {
        runtime::reset_thrown_code();
        if (or_null && code == runtime::kThrowAllocVirtual) return nullptr;
        raise(code == runtime::kThrowAllocVirtual ? Fault::no_memory : Fault::wrong_mem);
    }
    if (code) runtime::rethrow();
    *static_cast<size_t*>(block) = rounded;
    record.os_bytes += static_cast<int64_t>(rounded);
    return static_cast<uint8_t*>(block) + kPrefix;
}

void free_os_block(void* frame) {
    if (collector::busy() && record.torture) {
        keep_block(record.quarantine, frame);
    } else if (collector::busy() && (rounded_size(frame) <= kLargestSpare ||
                                     spare_big_bytes() + rounded_size(frame) <= kSpareBigBytes)) {
        keep_block(record.spare_blocks, frame);
    } else {
        size_t rounded = rounded_size(frame);
        if (release_block(frame)) record.os_bytes -= static_cast<int64_t>(rounded);
    }
}

void release_spare_blocks(bool all) {
    auto** link = reinterpret_cast<KeptBlock**>(&record.spare_blocks);
    while (*link) {
        KeptBlock* kept = *link;
        if (all || kept->cycle + kSpareCycles <= collector::state.series_cycles) {
            *link = kept->next;
            release_block(kept); // already uncounted
        } else {
            link = &kept->next;
        }
    }
}

void release_quarantine() {
    while (record.quarantine) {
        auto* kept = static_cast<KeptBlock*>(record.quarantine);
        record.quarantine = kept->next;
        kept->cycle = collector::state.series_cycles;
        kept->next = static_cast<KeptBlock*>(record.spare_blocks);
        record.spare_blocks = kept;
    }
}

// --- Nodes --------------------------------------------------------------------------------

Buffer* find_buffer(uint32_t node) {
    uint32_t number = node >> kNodeSlotBits;
    if (node == 0 || number >= record.node_frames_size) return nullptr;
    NodeFrame* frame = record.node_frames[number];
    if (!frame || (node & kNodeSlotMask) >= frame->capacity) return nullptr;
    uintptr_t slot = frame->slots()[node & kNodeSlotMask];
    if (slot == 0 || (slot & 3) != 0) return nullptr;
    return reinterpret_cast<Buffer*>(slot);
}

NodeFrame* new_node_frame(uint32_t count, bool or_null) {
    if (count == 0 || count > kNodeSlotMask + 1) count = kNodesPerFrame;
    auto* frame = static_cast<NodeFrame*>(
        alloc_os_block(sizeof(NodeFrame) + count * sizeof(uintptr_t), or_null, prefaulted()));
    if (!frame) return nullptr;
    frame->next = nullptr;
    frame->prev = record.last_node_frame;
    frame->capacity = count;
    frame->used = 0;
    frame->created_cycle = static_cast<uint32_t>(collector::state.series_cycles);
    frame->used_at_last = 0;
    frame->history = 0;
    frame->evacuated = 0;
    frame->number = take_frame_number(frame);
    init_node_free_list(frame);
    if (record.last_node_frame)
        record.last_node_frame->next = frame;
    else
        record.first_node_frame = record.current_node_frame = frame;
    record.last_node_frame = frame;
    return frame;
}

uint32_t alloc_node() {
    NodeFrame* frame = record.current_node_frame;
    if (!frame || frame->free_head == 0 || frame->evacuated) {
        frame = record.first_node_frame;
        while (frame && (frame->free_head == 0 || frame->evacuated)) frame = frame->next;
        if (!frame) frame = new_node_frame(kNodesPerFrame);
        record.current_node_frame = frame;
    }
    uint32_t node = frame->free_head;
    uintptr_t& slot = frame->slots()[node & kNodeSlotMask];
    frame->free_head = static_cast<uint32_t>(slot >> 2);
    slot = 0;
    ++frame->used;
    return node;
}

void free_node(NodeFrame* frame, uint32_t node) {
    frame->slots()[node & kNodeSlotMask] = free_tag(frame->free_head);
    frame->free_head = node;
    --frame->used;
}

void free_node_frame(NodeFrame* frame) {
    if (frame->prev)
        frame->prev->next = frame->next;
    else
        record.first_node_frame = frame->next;
    if (frame->next)
        frame->next->prev = frame->prev;
    else
        record.last_node_frame = frame->prev;
    if (record.current_node_frame == frame) record.current_node_frame = record.last_node_frame;
    record.node_frames[frame->number] = nullptr;
    if (cursor.frame == frame) cursor = QueueCursor{};
    free_os_block(frame);
}

// --- Frames -------------------------------------------------------------------------------

SeriesFrame* new_series_frame(bool or_null) {
    uint32_t size = record.next_frame_size;
    auto* frame = static_cast<SeriesFrame*>(
        alloc_os_block(sizeof(SeriesFrame) + size, or_null, prefaulted()));
    if (!frame) return nullptr;
    if (size < record.max_frame_size) record.next_frame_size = size * 2;
    frame->size = size + kSeriesHeaderCount;
    frame->top = frame->data();
    frame->end = frame->data() + size;
    poison(frame->data(), size);
    // Insert in address order.
    SeriesFrame* after = nullptr;
    for (SeriesFrame* f = record.first_series_frame; f && f < frame; f = f->next) after = f;
    frame->prev = after;
    frame->next = after ? after->next : record.first_series_frame;
    if (frame->next)
        frame->next->prev = frame;
    else
        record.last_series_frame = frame;
    if (after)
        after->next = frame;
    else
        record.first_series_frame = frame;
    if (!record.active_series_frame) record.active_series_frame = frame;
    return frame;
}

SeriesFrame* find_series_frame(uint32_t total) {
    for (SeriesFrame* f = record.first_series_frame; f; f = f->next)
        if (has_room(f, total)) return f;
    return nullptr;
}

void free_series_frame(SeriesFrame* frame) {
    if (frame->prev)
        frame->prev->next = frame->next;
    else
        record.first_series_frame = frame->next;
    if (frame->next)
        frame->next->prev = frame->prev;
    else
        record.last_series_frame = frame->prev;
    if (record.active_series_frame == frame) record.active_series_frame = record.last_series_frame;
    free_os_block(frame);
}

void free_big_frame(BigFrame* frame) {
    BigFrame** link = &record.first_big_frame;
    while (*link && *link != frame) link = &(*link)->next;
    if (*link) *link = frame->next;
    free_os_block(frame);
}

// --- Allocation ---------------------------------------------------------------------------

uint64_t heap_bytes() {
    uint64_t bytes = 0;
    for (const SeriesFrame* f = record.first_series_frame; f; f = f->next)
        bytes += static_cast<uint64_t>(f->top - f->data());
    for (const BigFrame* f = record.first_big_frame; f; f = f->next) bytes += f->size;
    return bytes;
}

bool collection_due(uint32_t total) {
    return heap_bytes() + total >= record.collect_at;
}

void note_collection() {
    const uint64_t live = heap_bytes();
    record.collect_at =
        live + std::clamp(live * kCollectionPercent / 100, kCollectionFloor, kCollectionCeiling);
}

namespace {

// Collects before `total` more bytes come from a new frame or big frame when a collection is
// due. Answers whether one ran for this allocation (in torture mode, at its start).
bool collect_if_due(uint32_t total) {
    if (record.torture) return true;
    if (!collection_due(total)) return false;
    collector::collect_if_enabled();
    return true;
}

// A new series frame for `total` bytes. When the system has no memory for it, a collection
// (unless one just ran) may leave room in a frame or give memory back: then the search and
// the request are made again, and only that second failure raises.
SeriesFrame* take_new_series_frame(uint32_t total, bool collected) {
    if (total >= record.next_frame_size) record.next_frame_size = record.max_frame_size;
    if (SeriesFrame* frame = new_series_frame(true)) return frame;
    if (!collected) {
        collector::collect_if_enabled();
        if (SeriesFrame* frame = find_series_frame(total)) return frame;
    }
    return new_series_frame();
}

// The same for a big frame.
BigFrame* take_big_frame(uint32_t total, bool collected) {
    if (BigFrame* frame = alloc_big_frame(total, true)) return frame;
    if (!collected) collector::collect_if_enabled();
    return alloc_big_frame(total);
}

} // namespace

namespace {

// Takes `total` bytes at the top of a series frame that has room for them.
inline Buffer* bump(SeriesFrame* frame, uint32_t total) {
    auto* b = reinterpret_cast<Buffer*>(frame->top);
    unpoison(b, total);
    frame->top += total;
    return b;
}

// Writes the header of a buffer just taken.
inline Buffer* made(Buffer* b, uint32_t flags, uint32_t size, int32_t offset) {
    // A buffer made while a cycle runs (a release callback, a sweep hook) was not reached by
    // marking: it counts as reached, or compaction would take it for garbage.
    if (collector::busy()) flags |= kFlagMark;
    init_header(b, flags, size, offset);
    return b;
}

// alloc_series_buffer's every other case: torture mode, a big buffer, no room in the active
// frame. Kept out of line so that the usual bump allocation stays small.
[[gnu::noinline]] Buffer* alloc_series_buffer_slow(uint32_t count, uint32_t unit, int32_t offset) {
    if (record.torture) collector::collect_if_enabled();
    uint32_t size = capacity_for(count, unit);
    uint32_t total = size + kBufferOverhead;
    uint32_t flags = unit | kFlagInUse | kFlagNew;
    Buffer* b;
    if (total >= record.max_frame_size) {
        b = take_big_frame(total, collect_if_due(total))->buffer();
        flags |= kFlagBig;
    } else {
        SeriesFrame* frame = record.active_series_frame;
        if (!frame || !has_room(frame, total)) {
            frame = find_series_frame(total);
            if (!frame) {
                const bool collected = collect_if_due(total);
                if (collected) {
                    frame = find_series_frame(total);
                    if (frame && static_cast<uint32_t>(frame->end - frame->top) < kMinFrameRoom)
                        frame = nullptr;
                }
                if (!frame) frame = take_new_series_frame(total, collected);
            }
            record.active_series_frame = frame;
        }
        b = bump(frame, total);
    }
    return made(b, flags, size, offset);
}

// The bytes, header included, that a buffer of `count` units takes from the top of the active
// frame in the usual case; 0 where that case does not apply (torture mode, no active frame, a
// big buffer).
[[gnu::always_inline]] inline uint32_t top_bytes(uint32_t count, uint32_t unit) {
    if (record.torture || !record.active_series_frame ||
        uint64_t{count} * unit >= record.max_frame_size)
        return 0;
    const uint32_t total = capacity_for(count, unit) + kBufferOverhead;
    return total < record.max_frame_size ? total : 0;
}

// A buffer of `total` bytes (top_bytes) taken from the top of the active frame, which has room.
[[gnu::always_inline]] inline Buffer* take_top(uint32_t total, uint32_t unit, int32_t offset) {
    return made(bump(record.active_series_frame, total), unit | kFlagInUse | kFlagNew,
                total - kBufferOverhead, offset);
}

// The usual case inline: a small buffer taken from the top of the active frame.
[[gnu::always_inline]] inline Buffer* take_series_buffer(uint32_t count, uint32_t unit,
                                                         int32_t offset) {
    if (const uint32_t total = top_bytes(count, unit);
        total != 0 && has_room(record.active_series_frame, total))
        return take_top(total, unit, offset);
    return alloc_series_buffer_slow(count, unit, offset);
}

// A new node naming the buffer. Never collects.
inline uint32_t attach_node(Buffer* b) {
    const uint32_t node = alloc_node();
    node_slot(node) = reinterpret_cast<uintptr_t>(b);
    b->node = node;
    return node;
}

} // namespace

// Collections run here only when a new frame or big frame is wanted and the allocation since
// the last one has reached its share (collection_due), or when the system refuses memory; in
// torture mode, at every allocation.
Buffer* alloc_series_buffer(uint32_t count, uint32_t unit, int32_t offset) {
    return take_series_buffer(count, unit, offset);
}

uint32_t alloc_series(uint32_t count, uint32_t unit, int32_t offset) {
    return attach_node(take_series_buffer(count, unit, offset));
}

uint32_t alloc_unmanaged_series(uint32_t count, uint32_t unit, int32_t offset) {
    uint32_t size = capacity_for(count, unit);
    auto* b = static_cast<Buffer*>(memory::alloc(size + sizeof(Buffer)));
    init_header(b, unit | kFlagInUse | kFlagFixed | kFlagNew, size, offset);
    return attach_node(b);
}

uint32_t alloc_cells(uint32_t count) {
    return alloc_series(count, 16, 0);
}

void alloc_cells_pair(uint32_t first, uint32_t second, uint32_t nodes[2]) {
    // Both from the top of the active frame when both fit there, as the two allocations one
    // after the other would take them (nothing collects between them); else those two.
    const uint32_t a = top_bytes(first, 16), b = top_bytes(second, 16);
    if (a != 0 && b != 0 && has_room(record.active_series_frame, a + b)) {
        Buffer* x = take_top(a, 16, 0);
        Buffer* y = take_top(b, 16, 0);
        nodes[0] = attach_node(x);
        nodes[1] = attach_node(y);
        return;
    }
    GcRoot kept(alloc_cells(first));
    nodes[1] = alloc_cells(second);
    nodes[0] = kept.node();
}

uint32_t alloc_unset_cells(uint32_t count) {
    uint32_t node = alloc_series(count, 16, 0);
    fill_unset(buffer(node));
    return node;
}

uint32_t alloc_bytes(uint32_t size) {
    return alloc_series(size == 0 ? 16 : size, 1, 0);
}

uint32_t alloc_units(uint32_t count, uint32_t unit) {
    if (count == 0) count = 16 >> (unit >> 1);
    return alloc_series(count, unit, 0);
}

uint32_t alloc_bytes_filled(uint32_t size, uint8_t byte) {
    uint32_t node = alloc_bytes(size);
    Buffer* b = buffer(node);
    fill(b->data(), b->end(), byte);
    return node;
}

void set_series_flag(uint32_t node, uint32_t bits) {
    buffer(node)->flags |= bits;
}

namespace {

// expand_series, also answering where the old buffer is once the allocation is done.
Buffer* expand(Buffer* old, uint32_t new_size, Buffer** old_now) {
    uint32_t unit = old->unit();
    // Default growth doubles; a buffer made with no room at all grows to the smallest size.
    if (new_size == 0) new_size = old->size ? old->size * 2 : 16;
    if (static_cast<int32_t>(new_size) < 1) raise(Fault::no_memory);
    // The content must fit, whatever size was asked for.
    new_size = std::max(new_size, old->tail - old->head);
    // The series stays alive and in place for the collector while its new buffer is taken,
    // also when nothing else refers to it yet.
    std::optional<NoCollectScope> pin;
    if (old->node == 0) pin.emplace();
    GcRoot root(old->node);
    Buffer* nb = alloc_series_buffer(new_size / unit, unit, 0);
    uint32_t node = root.node();
    if (node) {
        old = buffer(node);
        replace_buffer(node, nb);
    }
    nb->flags = inherited_flags(old->flags, nb->flags);
    nb->node = node;
    nb->tail = nb->head + (old->tail - old->head);
    old->node = 0;
    old->flags &= ~kFlagInUse;
    *old_now = old;
    return nb;
}

// The old buffer of an expansion is garbage from now on: its data is poisoned until
// compaction reuses the space (fixed buffers are heap blocks and stay as they are).
void retire(Buffer* old) {
    if (!(old->flags & kFlagFixed)) poison(old->data(), old->size);
}

} // namespace

Buffer* expand_series(Buffer* buffer, uint32_t new_size) {
    Buffer* old;
    return expand(buffer, new_size, &old);
}

Buffer* expand_series_to(Buffer* buffer, uint32_t new_size) {
    Buffer* old;
    Buffer* nb = expand(buffer, new_size, &old);
    std::memcpy(nb->data(), old->at_head(), old->tail - old->head);
    retire(old);
    return nb;
}

Buffer* expand_series_filled(Buffer* buffer, uint32_t new_size, uint8_t byte) {
    Buffer* old;
    Buffer* nb = expand(buffer, new_size, &old);
    uint32_t old_size = old->size;
    std::memcpy(nb->data(), old->at_head(), old->tail - old->head);
    retire(old);
    if (old_size < nb->size) fill(nb->data() + old_size, nb->end(), byte);
    return nb;
}

namespace {

// copy_series into a buffer of `size` bytes, at least the source's used bytes.
uint32_t copy_series_sized(Buffer* source, uint32_t size) {
    std::optional<NoCollectScope> pin;
    if (source->node == 0) pin.emplace();
    GcRoot root(source->node);
    uint32_t node = alloc_bytes(size);
    if (root.node()) source = buffer(root.node());
    Buffer* b = buffer(node);
    uint32_t length = source->tail - source->head;
    b->flags = inherited_flags(source->flags, b->flags);
    std::memcpy(b->data(), source->at_head(), length);
    b->tail = b->head + length;
    return node;
}

} // namespace

uint32_t copy_series(Buffer* source) {
    return copy_series_sized(source, source->size);
}

uint32_t copy_series_used(Buffer* source) {
    return copy_series_sized(source, source->tail - source->head);
}

void fill(uint8_t* start, uint8_t* end, uint8_t byte) {
    if (end > start) std::memset(start, byte, static_cast<size_t>(end - start));
}

uint8_t* repeat_fill(uint8_t* buffer, uint32_t unit, uint32_t count) {
    const size_t total = static_cast<size_t>(unit) * count;
    if (total == 0) return buffer;
    size_t filled = unit;
    while (filled * 2 <= total) {
        std::memcpy(buffer + filled, buffer, filled);
        filled *= 2;
    }
    std::memcpy(buffer + filled, buffer, total - filled);
    return buffer + total;
}

// --- Collector's side ---------------------------------------------------------------------

namespace {

// Whether slot `slot` of node frame `frame` (null: none) still refers to the dead buffer.
inline bool refers_to(NodeFrame* frame, uint32_t slot, const Buffer* dead) {
    return frame && slot < frame->capacity &&
           frame->slots()[slot] == reinterpret_cast<uintptr_t>(dead);
}

// The queued-node bits of node frame `number`, its entry in the queue made with its first
// node. Making another frame's entry may move them.
uint64_t* pending_bits_of(uint32_t number) {
    if (pending_index.size() < record.node_frames_size)
        pending_index.resize(record.node_frames_size);
    uint32_t& index = pending_index[number];
    if (!index) {
        record.free_node_queue[record.free_node_frames++] = number;
        index = record.free_node_frames;
        if (pending_bits.size() < size_t{index} * kPendingWords)
            pending_bits.resize(size_t{index} * kPendingWords);
    }
    return pending_bits.data() + size_t{index - 1} * kPendingWords;
}

// Marks the slot queued; false when it was already.
inline bool mark_pending(uint64_t* bits, uint32_t slot) {
    uint64_t& word = bits[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

inline void queue_one(uint32_t node, const Buffer* dead) {
    if (node == 0) return;
    const uint32_t number = node >> kNodeSlotBits;
    if (number >= record.node_frames_size) return;
    const uint32_t slot = node & kNodeSlotMask;
    if (!refers_to(record.node_frames[number], slot, dead)) return;
    if (record.free_node_count == kFreeNodeQueueSize) flush_free_nodes();
    cursor = QueueCursor{};
    if (mark_pending(pending_bits_of(number), slot)) ++record.free_node_count;
}

} // namespace

void queue_free_node(uint32_t node, const Buffer* dead) {
    queue_one(node, dead);
}

// queue_dead_run past its inline first step: queue_one over a run of dead buffers. Their nodes were
// mostly handed out one after another, so consecutive ones share a node frame: its frame and its
// bits are looked up once for all.
uint8_t* detail::queue_dead_run_on(uint8_t* p, uint8_t* top) {
    uint32_t number = cursor.number;
    NodeFrame* frame = cursor.frame;
    uint64_t* bits = cursor.bits;
    while (p < top) {
        const auto* b = reinterpret_cast<const Buffer*>(p);
        if (b->flags & kFlagMark) break;
        p += b->size + kBufferOverhead;
        const uint32_t node = b->node;
        if (!frame || node >> kNodeSlotBits != number) {
            // Node 0 (a buffer that expansion replaced) names no frame either.
            number = node >> kNodeSlotBits;
            frame = number < record.node_frames_size ? record.node_frames[number] : nullptr;
            bits = nullptr;
            if (!frame) continue;
        }
        const uint32_t slot = node & kNodeSlotMask;
        if (!refers_to(frame, slot, b)) continue;
        if (!bits) bits = pending_bits_of(number);
        if (!mark_pending(bits, slot)) continue;
        // A full queue goes back to the frames at once; the next node starts a new batch.
        if (++record.free_node_count == kFreeNodeQueueSize) {
            flush_free_nodes();
            frame = nullptr;
        }
    }
    cursor = frame ? QueueCursor{number, frame, bits} : QueueCursor{};
    return p;
}

void flush_free_nodes() {
    cursor = QueueCursor{};
    for (uint32_t i = 0; i < record.free_node_frames; ++i) {
        const uint32_t number = record.free_node_queue[i];
        pending_index[number] = 0;
        uint64_t* bits = pending_bits.data() + size_t{i} * kPendingWords;
        NodeFrame* frame = record.node_frames[number];
        const uint32_t words = frame ? (frame->capacity + 63) / 64 : kPendingWords;
        for (uint32_t w = 0; w < words; ++w) {
            uint64_t word = bits[w];
            if (!word) continue;
            bits[w] = 0;
            while (frame && word) {
                const uint32_t slot = w * 64 + static_cast<uint32_t>(std::countr_zero(word));
                word &= word - 1;
                free_node(frame, frame->number << kNodeSlotBits | slot);
            }
        }
    }
    record.free_node_frames = 0;
    record.free_node_count = 0;
}

void trim_node_frames() {
    bool current_set = false;
    for (NodeFrame* frame = record.first_node_frame; frame;) {
        NodeFrame* next = frame->next;
        if (frame->used == 0 || frame->evacuated) {
            free_node_frame(frame);
        } else {
            if (!current_set && frame->used < frame->capacity) {
                record.current_node_frame = frame;
                current_set = true;
            }
            frame->history = frame->history << 1 | (frame->used == frame->used_at_last ? 1 : 0);
            frame->used_at_last = frame->used;
        }
        frame = next;
    }
}

void sweep_big_frames() {
    for (BigFrame* frame = record.first_big_frame; frame;) {
        BigFrame* next = frame->next;
        Buffer* b = frame->buffer();
        if (b->flags & kFlagMark) {
            b->flags &= ~kFlagMark;
        } else {
            queue_free_node(b->node, b);
            free_big_frame(frame);
        }
        frame = next;
    }
}

} // namespace memory

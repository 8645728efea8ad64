// event!: what a window-system occurrence hands to the view engine (type id 54, no parent).
// The backend fills one from each native message it translates; scripts make their own with
// `make event!` and read both kinds through paths and pick.
//
// Cell: type id 54;
//   word 1  the type code, 1 to 35 (0 for an event made without a `type`);
//   word 2  a made event: the node of its field block [face window offset picked], or 0;
//           a native event: the number of the backend's message record (never an address:
//           the backend keeps its records in a ring and a stale number reads as no message);
//   word 3  the flag word: bits 0-15 the payload (character, item index, menu id), bit 16
//           marks a made event, bits 22-31 the buttons and modifier keys (kFlag...).
// Only the type code, the flag word and a made event's block are held; a native event's
// face, window, offset, key, picked and orientation are computed from its message record
// when read, by the reader the GUI installs (set_native_reader).
#pragma once
#include <cstdint>

#include "datatypes/action.h"
#include "runtime-core/cell.h"

namespace event {

constexpr uint32_t kMade = 0x10000;
constexpr uint32_t kFlagAuxDown = 0x400000;
constexpr uint32_t kFlagAltDown = 0x800000;
constexpr uint32_t kFlagMidDown = 0x1000000;
constexpr uint32_t kFlagDown = 0x2000000;
constexpr uint32_t kFlagAway = 0x4000000;
constexpr uint32_t kFlagControl = 0x10000000;
constexpr uint32_t kFlagShift = 0x20000000;
constexpr uint32_t kFlagAlt = 0x40000000;
constexpr uint32_t kFlagCommand = 0x80000000;

// The type codes, in the order of their words.
enum Type : uint32_t {
    kDown = 1,
    kUp,
    kMidDown,
    kMidUp,
    kAltDown,
    kAltUp,
    kAuxDown,
    kAuxUp,
    kClick,
    kDblClick,
    kWheel,
    kOver,
    kKey,
    kKeyDown,
    kKeyUp,
    kIme,
    kFocus,
    kUnfocus,
    kEnter,
    kZoom,
    kPan,
    kRotate,
    kTwoTap,
    kPressTap,
    kSelect,
    kChange,
    kMenu,
    kClose,
    kMove,
    kResize,
    kMoving,
    kResizing,
    kTime,
    kDrawing,
    kScroll,
};
constexpr uint32_t kTypeCount = 35;

// The fields, by their 1-based index (the index of pick).
enum Field : int32_t {
    kFieldType = 1,
    kFieldFace,
    kFieldWindow,
    kFieldOffset,
    kFieldKey,
    kFieldPicked,
    kFieldFlags,
    kFieldAway,
    kFieldDown,
    kFieldMidDown,
    kFieldAltDown,
    kFieldAuxDown,
    kFieldCtrl,
    kFieldShift,
    kFieldOrientation,
};
constexpr int32_t kFieldCount = 15;

// The word of a type code ("down" ... "scroll"); null outside 1 to 35.
const char* type_name(uint32_t code);
// The type code of a word's symbol (canonical comparison), 0 when it names no type.
uint32_t type_code(uint32_t symbol);
// The field index of a word's symbol, 0 when it names no field.
int32_t field_index(uint32_t symbol);

// A native event in `cell`: type code, message record number, flag word (bit 16 clear).
Cell* make_native(Cell* cell, uint32_t code, uint32_t record, uint32_t flags);

// The reader of a native event's computed fields (face, window, offset, key, picked,
// orientation): writes the field's value into `result`, a cell on the data stack. The GUI
// layer installs it; without one those fields read as none. May collect and run user code.
using NativeReader = void (*)(const Cell* event, int32_t field, Cell* result);
void set_native_reader(NativeReader reader);

// Reads field `field` (1 to 15) of the event into `result` (a cell on the data stack; the
// event may be that cell). May collect.
void read_field(const Cell* event, int32_t field, Cell* result);

// Actions: make from a block of set-word and value pairs; form and mold "event"; compare
// (any two events are equal, no ordering); eval-path and pick read fields, a path sets
// `type` only.
Cell* make(Cell* prototype, Cell* spec, int32_t type);
int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options);
Cell* pick(Cell* series, int32_t index, Cell* index_value);

// Registers event! and its cell marker (start-up, with the other datatypes).
void register_actions();
// Makes the symbols of the type, field and flag words once the symbol table exists (start-up;
// the actions also make them on first use).
void init_symbols();

} // namespace event

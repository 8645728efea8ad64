#include "evaluator/paths.h"

#include "datatypes/object.h"
#include "datatypes/series.h"
#include "evaluator/word-values.h"

namespace interp {

namespace {

// Types whose fields live in the value cell itself: setting such a field changes a copy,
// which must be stored back where the value came from.
bool fields_in_cell(uint8_t type) {
    switch (type) {
    case kTypeDate:
    case kTypeTime:
    case kTypePair:
    case kTypeTuple:
    case kTypePoint2D:
    case kTypePoint3D:
    case kTypeMoney:
    case kTypeEvent:
        return true;
    default:
        return false;
    }
}

// After a set-path stored into the value at `changed` (the last of `levels` values the walk
// left on the stack from the head's value on, each followed by its selector; `first` is the
// head's index in the path), stores every changed
// in-cell value back into the level above it, and the first one into the head word.
void write_back(Cell* head, const Cell* path, uint32_t first, Cell* changed, uint32_t levels) {
    for (uint32_t level = levels; level-- > 0;) {
        if (!fields_in_cell(cell::type(changed))) return;
        if (level == 0) {
            context::set_word(head, changed);
            return;
        }
        Cell* above = changed - 2;
        Cell* selector = changed - 1;
        auto fn = datatype::function<action::slot::eval_path>(cell::type(above));
        fn(above, selector, changed,
           {.path = const_cast<Cell*>(path),
            .position = static_cast<int32_t>(first + level),
            .tail = true});
        changed = above;
    }
}

// A path of object fields and block elements (path_cell), with no tracer at work: its value
// pushed, or for `object/field` its call made, as the walk would make them; false for the
// walk to take (a missing or unset value, any other call: it raises, or calls with the name
// it finds).
bool path_in_place(const Cell* code, uint32_t& i, const Cell* path, PathMode mode, Status& s) {
    const Cell* v = path_cell(path);
    if (!v || cell::type(v) == kTypeUnset) return false;
    if (mode != kPathCall || !is_callable(cell::type(v))) {
        stack::push(*v);
        s = Status::normal;
        return true;
    }
    if (cell_count(path->w2) - path->w1 != 2 ||
        cell::type(cells_of(path->w2) + path->w1 + 1) != kTypeWord)
        return false;
    Cell* value = stack::push(*v);
    Call c{value, code, &i, path, path->w1 + 2, false};
    Cell name = cells_of(path->w2)[path->w1 + 1];
    s = call(c, &name);
    return true;
}

} // namespace

Status eval_path(const Cell* code, uint32_t& i, const Cell* path, PathMode mode) {
    if (mode != kPathSet && !tracing && !plain_eval) [[likely]] {
        Status s;
        if (path_in_place(code, i, path, mode, s)) return s;
    }
    const uint32_t node = path->w2;
    const uint32_t first = path->w1;
    if (first >= cell_count(node)) error::fire(error::script::empty_path);
    Cell head = cells_of(node)[first];
    if (cell::type(&head) != kTypeWord) error::fire(error::script::word_first, {path});
    if (tracing) [[unlikely]] {
        fire_event(Event::enter, path, static_cast<int32_t>(first), nullptr, nullptr);
        fire_event(Event::fetch, path, static_cast<int32_t>(first), &head, nullptr);
        // The head again, from the path as the tracer left it.
        if (first >= cell_count(path->w2)) error::fire(error::script::empty_path);
        head = cells_of(path->w2)[first];
        if (cell::type(&head) != kTypeWord) error::fire(error::script::word_first, {path});
    }
    Cell* new_value = mode == kPathSet ? stack::top - 1 : nullptr;
    // The head's index is resolved once, in the path's own cell (nothing ran since it was
    // read), as a word's in code is.
    Cell* own = cells_of(path->w2) + first;
    Cell* parent = stack::push(*read_value(own));
    head = *own;
    Cell* const base = parent;
    if (cell::type(parent) == kTypeUnset) error::fire(error::script::unset_path, {path, &head});
    for (uint32_t k = first + 1;; ++k) {
        if (is_callable(cell::type(parent))) {
            if (mode == kPathSet) error::fire(error::script::invalid_path_set, {path});
            if (mode == kPathGet && k < cell_count(path->w2))
                error::fire(error::script::invalid_path_get, {path});
            if (mode == kPathCall) {
                Call c{parent, code, &i, path, k, false};
                Cell name = cells_of(path->w2)[k - 1];
                if (cell::type(&name) != kTypeWord) name = *words::word.anon;
                return call(c, &name);
            }
        }
        if (k >= cell_count(path->w2)) break;
        Cell* selector = stack::push(cells_of(path->w2)[k]);
        trace(Event::fetch, path, static_cast<int32_t>(k), selector);
        Cell e = *selector;
        if (cell::type(&e) == kTypeParen) {
            Status s = eval_block(&e);
            if (s != Status::normal) return s;
            *selector = stack::top[-1];
        } else if (cell::type(&e) == kTypeGetWord) {
            // Without a tracer nothing ran since the push read the path's cell: the word is
            // read there, so that its index is resolved once and kept, as the head's is.
            *selector = *read_value(tracing ? &e : cells_of(path->w2) + k);
        }
        stack::top = selector + 1;
        if (cell::type(selector) == kTypeUnset)
            error::fire(error::script::invalid_path, {path, selector});
        const bool last = k + 1 >= cell_count(path->w2);
        auto fn = datatype::function<action::slot::eval_path>(cell::type(parent));
        if (!fn) {
            if (k > first + 1)
                error::fire(error::script::bad_path_type,
                            {selector, datatype::push(cell::type(parent)), path});
            error::fire(error::script::bad_path_type2,
                        {selector, datatype::push(cell::type(parent))});
        }
        Cell* answer = fn(parent, selector, mode == kPathSet && last ? new_value : nullptr,
                          {.path = const_cast<Cell*>(path),
                           .position = static_cast<int32_t>(k),
                           .get = mode == kPathGet,
                           .tail = last});
        if (mode == kPathSet && last) {
            write_back(&head, path, first, parent, k - first);
            stack::top = base;
            return Status::normal;
        }
        if (mode == kPathSet) {
            // Each level stays on the stack: a field set in a value held inside the cell
            // (a date, a pair...) is written back through the levels above it.
            const Cell value = *answer;
            stack::top = selector + 1;
            parent = stack::push(value);
            continue;
        }
        *parent = *answer;
        stack::top = parent + 1;
    }
    if (mode == kPathSet)
        stack::top = base;
    else
        trace(Event::exit, path, static_cast<int32_t>(cell_count(path->w2)), stack::top - 1);
    return Status::normal;
}

namespace {

// path_cell's walk for the paths other than `object/field`.
[[gnu::noinline]] const Cell* path_steps(Span span, uint32_t first, const Cell* v) {
    for (uint32_t k = first + 1; v && k < span.length; ++k) {
        Cell* selector = span.cells + k;
        const uint8_t st = cell::type(selector);
        if (cell::type(v) == kTypeObject && st == kTypeWord) {
            Cell copy = *selector;
            v = object::field_slot(v, &copy);
        } else if (cell::type(v) != kTypeBlock) {
            return nullptr;
        } else if (st == kTypeInteger) {
            v = block_element(v, static_cast<int32_t>(selector->w2));
        } else if (st == kTypeGetWord) {
            const Cell* n = peek_value(selector);
            if (!n || cell::type(n) != kTypeInteger) return nullptr;
            v = block_element(v, static_cast<int32_t>(n->w2));
        } else {
            return nullptr;
        }
    }
    return v;
}

} // namespace

[[gnu::noinline]] const Cell* path_cell(const Cell* path) {
    const uint32_t first = path->w1;
    const Span span = span_of(path);
    if (first >= span.length || span.length - first < 2) return nullptr;
    Cell* head = span.cells + first;
    if (cell::type(head) != kTypeWord) return nullptr;
    const Cell* v = peek_value(head);
    if (!v) return nullptr;
    // `object/field`, the usual path, first.
    if (span.length - first == 2 && cell::type(v) == kTypeObject &&
        cell::type(head + 1) == kTypeWord) {
        Cell selector = head[1];
        return object::field_slot(v, &selector);
    }
    return path_steps(span, first, v);
}

Status set_path(const Cell* path, const Cell* value) {
    Cell* p = stack::push(*path);
    stack::push(*value);
    uint32_t unused = 0;
    Status s = eval_path(nullptr, unused, p, kPathSet);
    stack::top = p;
    return s;
}

Status get_path(const Cell* path) {
    Cell* p = stack::push(*path);
    uint32_t unused = 0;
    Status s = eval_path(nullptr, unused, p, kPathGet);
    if (s == Status::normal) {
        *p = stack::top[-1];
        stack::top = p + 1;
    }
    return s;
}

} // namespace interp

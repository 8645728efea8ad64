// Ports made from url! values: open, read and write of a url that is not http go through a
// port, whose spec is the url taken apart by the library's url-parser/parse-url and whose
// actor comes from the scheme registered under the url's scheme (system/schemes).
#pragma once
#include "runtime-core/cell.h"

namespace action {
struct OpenOptions;
} // namespace action

namespace url_port {

// The url's parts as parse-url gives them, a port made from them and, with `open`, opened
// with the open refinements (datatype_services::Services::make_port). A url the parser
// refuses raises script/invalid-type. The parser is looked up at each call, so the boot
// program may make it after start-up installs this. Answers the port, pushed on the data
// stack. Runs user code: may collect.
Cell* make_port(const Cell* url, const action::OpenOptions& options, bool open);

} // namespace url_port

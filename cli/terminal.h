// Whether standard error is a terminal, so that a live progress line is worth drawing.
#pragma once

namespace folderpurge::cli {
bool StderrIsTerminal();
}

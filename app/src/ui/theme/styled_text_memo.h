#pragma once
// What StyledText's repaint memory holds, for tests and benchmarks.
#include <QtGlobal>

namespace tavro::ui::styled_text_memo {

// Repaints written back from memory since start.
quint64 hits();
// Bytes of pixels kept over all texts.
qsizetype bytesHeld();

}  // namespace tavro::ui::styled_text_memo

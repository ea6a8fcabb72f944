#pragma once
// The mark a list carries while its data may be stale (the link to the server is lost or its last answer
// is too old): a light wash over the rows and a banner saying so, painted over the view's viewport so that
// no delegate or style of the list has to know about it. The mark never takes mouse or keyboard input:
// the trader can still scroll and read.
class QAbstractScrollArea;

namespace vemlo {

// Shows or hides the mark; calling it again with the same state changes nothing.
void setStaleMark(QAbstractScrollArea* view, bool stale);
bool hasStaleMark(const QAbstractScrollArea* view);

} // namespace vemlo

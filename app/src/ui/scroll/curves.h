#pragma once
// The animation curves the toolkit names.
#include <QEasingCurve>

namespace tavro::ui::curves {

inline QEasingCurve easeOutCubic() { return QEasingCurve(QEasingCurve::OutCubic); }
inline QEasingCurve linear() { return QEasingCurve(QEasingCurve::Linear); }
// The standard ease-out cubic Bézier (0, 0, 0.58, 1).
QEasingCurve easeOut();
// The standard ease-in-out cubic Bézier (0.42, 0, 0.58, 1).
QEasingCurve easeInOut();

}  // namespace tavro::ui::curves

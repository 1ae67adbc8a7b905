/*
 * Turns a link into a QR code and shows it in a dialog above the written address. showQrLinkDialog
 * opens the dialog, build lays it out, codeForBytes does the encoding with libqrencode, and
 * QrCodeView paints the resulting module grid. When the link yields no code, the dialog still
 * opens with the address alone. The returned future reports only that the dialog has ended, not
 * how.
 */
#include "ui/overlay/qr_link_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"

#include <cerrno>
#include <qrencode.h>
#include <system_error>

namespace tavro::ui {

namespace {
// The symbol is allocated by the C library and has to be released by its own function, not by
// delete.
struct QrFree {
  void operator()(QRcode *code) const { QRcode_free(code); }
};
}  // namespace

std::optional<QrCode> QrLinkDialog::codeFor(const QString &text) { return codeForBytes(text.toUtf8()); }

std::optional<QrCode> QrLinkDialog::codeForBytes(const QByteArray &bytes) {
  // libqrencode rejects zero length with EINVAL, which the code below would throw as an error; an
  // empty link simply has no code.
  if (bytes.isEmpty()) {
    return std::nullopt;
  }
  // M is tried first for its stronger error correction, then L for its larger capacity. In byte
  // mode the largest symbol holds 2331 bytes at M and 2953 at L, so 2500 bytes end up at L and
  // 3000 give no code.
  for (const auto &[level, ours] : {std::pair{QR_ECLEVEL_M, QrCode::Level::M}, std::pair{QR_ECLEVEL_L, QrCode::Level::L}}) {
    // A null result is explained only through errno, so a value left by an earlier call must not
    // be mistaken for ERANGE.
    errno = 0;
    // Byte mode: the capacities of the standard's byte tables, whatever the text.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(static_cast<int>(bytes.size()),
                                                           reinterpret_cast<const unsigned char *>(bytes.constData()),
                                                           0, level));
    if (!code) {
      if (errno == ERANGE) {
        continue;  // too long at this level
      }
      throw std::system_error(errno, std::generic_category(), "QR encoding failed");
    }
    QrCode result;
    result.level = ours;
    result.version = code->version;
    result.width = code->width;
    result.dark.resize(static_cast<std::size_t>(code->width * code->width));
    for (std::size_t i = 0; i < result.dark.size(); ++i) {
      // Only the lowest bit of each byte says whether the module is dark; the higher bits describe
      // its role in the symbol.
      result.dark[i] = (code->data[i] & 1) != 0;
    }
    return result;
  }
  return std::nullopt;
}

QrCodeView::QrCodeView(QrCode code, QWidget *parent) : QWidget(parent), code_(std::move(code)) {
  setFixedSize(sizeHint());
}

void QrCodeView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(card, Qt::white);
  // Smoothing suits the card's round corners but would blur module edges into grey.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const qreal module = static_cast<qreal>(codeSize) / code_.width;
  for (int y = 0; y < code_.width; ++y) {
    for (int x = 0; x < code_.width; ++x) {
      if (code_.at(x, y)) {
        const QRectF cell(padding + x * module, padding + y * module, module, module);
        // Modules rarely span whole pixels: at width 21 each is about 10.48 px. Rounding outward
        // makes neighbours overlap instead of leaving white seams (module 0 covers pixels 14 to
        // 24, module 1 starts at 24), and the intersection keeps the last ones out of the padding.
        painter.fillRect(cell.toAlignedRect().intersected(QRect(QPoint(padding, padding), QSize(codeSize, codeSize))),
                         Qt::black);
      }
    }
  }
}

QWidget *QrLinkDialog::build(const AppLocalizations &t, const QString &url, const std::function<void()> &close) {
  auto *body = new QWidget;
  body->setFixedWidth(360);
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  if (std::optional<QrCode> code = codeFor(url)) {
    auto *scan = new StyledLabel(t.qrLinkScan(), TextRole::BodyMedium, 0);
    scan->setAlignment(Qt::AlignHCenter);
    scan->setColor(argb(palette::textSecondary));
    column->addWidget(scan);
    auto *view = new QrCodeView(std::move(*code));
    view->setAccessibleName(t.qrLinkScan());
    column->addWidget(view, 0, Qt::AlignHCenter);
  }
  auto *address = new StyledLabel(url, TextRole::BodyMedium, 3);
  address->setObjectName(QStringLiteral("qr-link-url"));
  address->setAlignment(Qt::AlignHCenter);
  address->setColor(argb(palette::textPrimary));
  column->addWidget(address);

  // The content scrolls when the window is too short for it.
  auto *scroll = new ScrollView(Qt::Vertical);
  scroll->setContent(body);
  QPalette pal = scroll->viewport()->palette();
  pal.setColor(QPalette::Window, argb(palette::canvas));
  scroll->viewport()->setPalette(pal);
  body->setAutoFillBackground(true);
  body->setPalette(pal);
  scroll->setFixedWidth(360);
  // A body needing 330 px gets that as its minimum height; one needing 600 px gets 480 and
  // scrolls.
  scroll->setMinimumHeight(qMin(body->layout()->totalHeightForWidth(360), 480));

  auto *closeButton = new TvButton(TvButton::Kind::Filled, t.close());
  // Copies the callback, because the reference parameter may not outlive build.
  QObject::connect(closeButton, &TvControl::activated, closeButton, [close] { close(); });
  auto *frame = new DialogFrame(t.qrLinkTitle(), scroll, {closeButton});
  frame->setMaximumWidth(420);
  return frame;
}

Future<void> showQrLinkDialog(QWidget *context, const QString &url) {
  Completer<void> done;
  // Without a context there is nothing to attach a dialog to, so the future completes at once.
  if (context == nullptr) {
    done.complete();
    return done.future();
  }
  const AppLocalizations &t = AppLocalizations::of(context);
  showFocusedDialog<bool>(context, [&](const std::shared_ptr<DialogHandle<bool>> &handle) {
    // The true is a placeholder: the continuation ignores the result and completes either way, so
    // callers cannot tell the Close button from another ending.
    return QrLinkDialog::build(t, url, [handle] { handle->close(true); });
  }).then([done](const std::optional<bool> &) mutable { done.complete(); },
          [done](std::exception_ptr error) mutable { done.completeError(error); });
  return done.future();
}

}  // namespace tavro::ui

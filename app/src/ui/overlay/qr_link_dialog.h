#pragma once
// Web links that cannot be opened here, shown as a QR code for a phone.
#include <QByteArray>
#include <QString>
#include <QWidget>

#include "app_localizations.h"
#include "async/future.h"

#include <functional>

#include <optional>
#include <vector>

namespace tavro::ui {

struct QrCode {
  enum class Level { M, L };
  Level level = Level::M;
  int version = 0;
  int width = 0;                  // modules per side
  std::vector<bool> dark;         // width × width, row by row
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

class QrLinkDialog {
 public:
  // The code for `text`'s UTF-8 bytes in 8-bit byte mode at level M, else L;
  // none when neither holds it. Encoder errors other than "too long" propagate.
  static std::optional<QrCode> codeFor(const QString &text);
  static std::optional<QrCode> codeForBytes(const QByteArray &bytes);
  // The dialog (title, text, code when it fits, the address, Close).
  static QWidget *build(const AppLocalizations &t, const QString &url, const std::function<void()> &close);
};

// Dark modules as unantialiased rectangles, 220 × 220, on a white card with
// radius 12 and 14 px padding.
class QrCodeView : public QWidget {
 public:
  static constexpr int codeSize = 220;
  static constexpr int padding = 14;
  explicit QrCodeView(QrCode code, QWidget *parent = nullptr);
  QSize sizeHint() const override { return QSize(codeSize + 2 * padding, codeSize + 2 * padding); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QrCode code_;
};

Future<void> showQrLinkDialog(QWidget *context, const QString &url);

}  // namespace tavro::ui

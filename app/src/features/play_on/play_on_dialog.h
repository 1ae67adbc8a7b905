#pragma once
// Sends one stream to another device on the same network: lists the devices
// that host remote control, takes the PIN the target shows, connects, sends
// one "open" command and disconnects. The dialog owns its connection: created
// when it opens, disposed whenever it closes.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "playback/play_request.h"
#include "model/core_native.h"
#include "model/models_addon.h"
#include "model/models_json.h"
#include "model/models_stream.h"

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace tavro {

class RemoteClientLifecycle;

namespace ui {
class StyledLabel;
class TvButton;
class TvKeyboardHost;
}  // namespace ui

// The core functions the dialog reaches; tests pass their own.
struct PlayOnOps {
  std::function<Future<QList<DiscoveredDevice>>()> discover;
  RemoteClientApi client;

  static PlayOnOps core();
};

// The "open" payload for a stream of a play request: url, title, streamName,
// videoId, metaId, metaName, mediaType, poster, season, episode, httpHeaders,
// in this order, null where there is no value.
json::Json playOnPayload(const StreamEntry &stream, const PlayRequest &request);

class PlayOnDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int width = 380;

  // `close` closes the dialog without a result (the focused dialog's handle).
  PlayOnDialog(json::Json payload, PlayOnOps ops, std::function<void()> close, QWidget *parent = nullptr);
  ~PlayOnDialog() override;

  const json::Json &payload() const { return payload_; }
  const QList<DiscoveredDevice> &devices() const { return devices_; }
  bool scanning() const { return scanning_; }
  bool sending() const { return sending_; }
  bool connectedOnce() const { return connected_; }
  const std::optional<QString> &errorText() const { return error_; }
  // The device "Play there" sends to, and the row that shows it as chosen (-1: none).
  const std::optional<DiscoveredDevice> &chosenDevice() const { return chosen_; }
  int chosenRow() const { return chosenRow_; }

  // Widgets, for the row action's tests.
  QLineEdit *pinField() const { return pin_; }
  ui::TvButton *scanAgainButton() const { return scanAgain_; }
  ui::TvButton *cancelButton() const { return cancel_; }
  ui::TvButton *playThereButton() const { return playThere_; }
  QWidget *rowAt(int index) const;
  QSize sizeHint() const override;

  // Asks the core for devices; the chosen device follows to the new row with the
  // same host and port (kept while the new list is empty, since nothing can show
  // another choice then).
  Future<void> scan();
  // Connects to the chosen device with the typed PIN, sends "open", disconnects.
  Future<void> send();
  // A running send then leaves the dialog alone; the connection is disposed.
  void cancelPending();
  // Cancel: cancelPending, then close.
  void dismiss();

 protected:
  bool event(QEvent *event) override;

 private:
  json::Json openCommand() const;
  void choose(int row);
  void rebuildRows();
  void refresh();
  void retranslate();

  json::Json payload_;
  PlayOnOps ops_;
  std::function<void()> close_;
  RemoteClientLifecycle *client_ = nullptr;

  QList<DiscoveredDevice> devices_;
  bool scanning_ = true;
  bool sending_ = false;
  bool connected_ = false;
  std::optional<QString> error_;
  std::optional<DiscoveredDevice> chosen_;
  int chosenRow_ = -1;
  quint64 attempt_ = 0;

  ui::StyledLabel *title_ = nullptr;
  QWidget *busy_ = nullptr;
  ui::StyledLabel *noDevices_ = nullptr;
  QWidget *rowsBox_ = nullptr;
  std::vector<QPointer<QWidget>> rows_;
  QLineEdit *pin_ = nullptr;
  ui::TvKeyboardHost *pinHost_ = nullptr;
  ui::StyledLabel *errorLabel_ = nullptr;
  ui::TvButton *scanAgain_ = nullptr;
  ui::TvButton *cancel_ = nullptr;
  ui::TvButton *playThere_ = nullptr;
  QWidget *playThereBusy_ = nullptr;
};

// Shows the dialog for a payload over `context` (barrier dismissal on) and
// scans at once; completes when it closes.
Future<void> showPlayOnDialog(QWidget *context, json::Json payload, PlayOnOps ops = PlayOnOps::core());
// The sources panel's row action: the payload of `stream` for `request`.
Future<void> showPlayOnDialog(QWidget *context, const StreamEntry &stream, const PlayRequest &request);

}  // namespace tavro

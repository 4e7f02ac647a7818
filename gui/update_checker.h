#pragma once
// UpdateChecker: "Check for Updates…". On Linux Zulmo is updated by the package manager it came
// from, and the check says so. When the updateFeedURL setting names a release feed, the check
// downloads it (nothing else: nothing is installed or run) and compares the running version with
// the newest one there.
//
// GUI thread only.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

namespace zulmo {

class Settings;

// The newest version an appcast lists (sparkle:shortVersionString, else sparkle:version, as an
// element or an enclosure attribute), or nothing when it lists none or is not XML.
std::optional<QString> latestFeedVersion(const QByteArray& appcast);
// Compares dotted versions number by number ("1.10" > "1.9", "1.2" == "1.2.0"); text after the
// numbers of a part is ignored. Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

struct UpdateAnswer {
  QString title;
  QString detail;
  bool operator==(const UpdateAnswer&) const = default;
};
UpdateAnswer packageManagerAnswer(const QString& running);
// The answer for a feed that lists `latest` (nothing when it listed no version).
UpdateAnswer feedAnswer(const QString& running, const std::optional<QString>& latest);
UpdateAnswer feedErrorAnswer(const QString& error);

class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  UpdateChecker(std::shared_ptr<Settings> settings, QString runningVersion,
                QObject* parent = nullptr);

  const QString& runningVersion() const { return running_; }
  // Whether a release feed is set up (read at each call).
  bool usesFeed() const;
  // The check the user asked for: answers through answered() and, with `showDialog`, a window.
  void checkForUpdates(bool showDialog = true);

 signals:
  void answered(const zulmo::UpdateAnswer& answer);

 private:
  void answer(const UpdateAnswer& answer, bool showDialog);

  std::shared_ptr<Settings> settings_;
  QString running_;
  QNetworkAccessManager network_;
  bool checking_ = false;
};

}  // namespace zulmo

Q_DECLARE_METATYPE(zulmo::UpdateAnswer)

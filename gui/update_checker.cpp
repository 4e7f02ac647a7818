/*
 * Answers "Check for Updates". With no feed URL set, it replies that the package manager updates
 * the app. Otherwise it downloads the feed, takes the highest version it lists and compares that
 * with the running version. The free functions do the parsing, the comparison and the wording,
 * while the class only fetches and delivers: it emits answered() every time and, when asked, shows
 * a non-modal message box. One download runs at a time, capped in size and in idle time.
 */
#include "gui/update_checker.h"

#include <QMessageBox>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include "gui/gui_settings.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

// A 1 MiB cap: the download is aborted once it passes this, and no more than this is read from the
// reply.
constexpr qint64 kFeedLimit = 1 << 20;
// Set as the transfer timeout: a download that receives no data for 15 s is aborted.
constexpr int kFeedTimeoutMs = 15000;

// Keeps the higher of the best so far and the trimmed candidate. Blank candidates are skipped, and
// on a tie the earlier one stays: best "1.9" with candidate " 1.10 " gives "1.10".
std::optional<QString> better(const std::optional<QString>& best, const QString& candidate) {
  const QString trimmed = candidate.trimmed();
  if (trimmed.isEmpty()) return best;
  if (!best || compareVersions(trimmed, *best) > 0) return trimmed;
  return best;
}

}  // namespace

// Elements and attributes are matched by local name, so sparkle:version matches "version". Only
// values inside an item count, because each item start clears what came before it.
std::optional<QString> latestFeedVersion(const QByteArray& appcast) {
  QXmlStreamReader xml(appcast);
  std::optional<QString> newest;
  // Per item: the short (display) version when there is one, else the build version.
  std::optional<QString> shortVersion, buildVersion;
  auto finishItem = [&] {
    if (shortVersion) {
      newest = better(newest, *shortVersion);
    } else if (buildVersion) {
      newest = better(newest, *buildVersion);
    }
    shortVersion.reset();
    buildVersion.reset();
  };
  while (!xml.atEnd()) {
    xml.readNext();
    // The end tag is handled before start tags, and finishItem clears both slots, so one item's
    // versions never reach the next.
    if (xml.isEndElement() && xml.name() == u"item") finishItem();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    if (name == u"item") {
      shortVersion.reset();
      buildVersion.reset();
    } else if (name == u"enclosure") {
      for (const auto& attribute : xml.attributes()) {
        // An enclosure's attributes and the item's elements fill the same slots, so whichever
        // comes last in the item wins.
        if (attribute.name() == u"shortVersionString") shortVersion = attribute.value().toString();
        if (attribute.name() == u"version") buildVersion = attribute.value().toString();
      }
    } else if (name == u"shortVersionString") {
      shortVersion = xml.readElementText();
    } else if (name == u"version") {
      buildVersion = xml.readElementText();
    }
  }
  // Any XML error discards the result, even when versions were already found.
  if (xml.hasError()) return std::nullopt;
  return newest;
}

// Missing parts count as 0 and each part is read by its leading digits only. So "1.2rc1" against
// "1.2.0" compares 1 with 1, 2 with 2 and 0 with 0, and is equal. A part with no leading digits,
// or digits too large for 64 bits, reads as 0.
int compareVersions(const QString& a, const QString& b) {
  const auto left = a.split(u'.');
  const auto right = b.split(u'.');
  static const QRegularExpression leadingNumber(QStringLiteral("^\\d+"));
  auto number = [](const QStringList& parts, qsizetype i) -> qulonglong {
    if (i >= parts.size()) return 0;
    const auto match = leadingNumber.match(parts[i]);
    return match.hasMatch() ? match.captured().toULongLong() : 0;
  };
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const auto l = number(left, i);
    const auto r = number(right, i);
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

UpdateAnswer packageManagerAnswer(const QString& running) {
  return {QStringLiteral("Zulmo is updated by your package manager"),
          QStringLiteral("You are running Zulmo %1. New versions arrive with your system's "
                         "updates, from the package manager or store you installed Zulmo with.")
              .arg(running)};
}

UpdateAnswer feedAnswer(const QString& running, const std::optional<QString>& latest) {
  if (!latest) {
    return feedErrorAnswer(QStringLiteral("the release feed lists no version."));
  }
  // A feed whose newest version is equal or older gives the up-to-date answer.
  if (compareVersions(*latest, running) > 0) {
    return {QStringLiteral("A new version of Zulmo is available!"),
            QStringLiteral("Zulmo %1 is now available; you have %2. Install it with the package "
                           "manager or store you installed Zulmo with.")
                .arg(*latest, running)};
  }
  return {QStringLiteral("You're up to date!"),
          QStringLiteral("Zulmo %1 is currently the newest version available.").arg(running)};
}

UpdateAnswer feedErrorAnswer(const QString& error) {
  return {QStringLiteral("Update Error!"),
          QStringLiteral("Zulmo could not check for updates: %1").arg(error)};
}

UpdateChecker::UpdateChecker(std::shared_ptr<Settings> settings, QString runningVersion,
                             QObject* parent)
    : QObject(parent), settings_(std::move(settings)), running_(std::move(runningVersion)) {
  network_.setTransferTimeout(kFeedTimeoutMs);
}

bool UpdateChecker::usesFeed() const { return !settings_->get(GuiSettings::updateFeedURL).empty(); }

// With no feed it answers at once. While a download is in flight, a further request is dropped and
// gets no answer.
void UpdateChecker::checkForUpdates(bool showDialog) {
  const auto feed = settings_->get(GuiSettings::updateFeedURL);
  if (feed.empty()) {
    answer(packageManagerAnswer(running_), showDialog);
    return;
  }
  if (checking_) return;
  checking_ = true;
  QNetworkRequest request(QUrl(QString::fromStdString(feed)));
  // Redirects are followed, except those from HTTPS to plain HTTP.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_.get(request);
  // The connection's context is the reply, so it goes away with the reply. An abort here ends in
  // the error branch below.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kFeedLimit) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, showDialog] {
    reply->deleteLater();
    // checking_ is cleared before answering, so a handler of answered() can start a new check.
    checking_ = false;
    if (reply->error() != QNetworkReply::NoError) {
      answer(feedErrorAnswer(reply->errorString()), showDialog);
      return;
    }
    answer(feedAnswer(running_, latestFeedVersion(reply->read(kFeedLimit))), showDialog);
  });
}

// Emits first, so listeners hear every answer; the box is non-modal, deletes itself when closed,
// and is raised to the front.
void UpdateChecker::answer(const UpdateAnswer& answer, bool showDialog) {
  emit answered(answer);
  if (!showDialog) return;
  auto* box =
      new QMessageBox(QMessageBox::Information, answer.title, answer.title, QMessageBox::Ok);
  box->setInformativeText(answer.detail);
  box->setWindowTitle(QStringLiteral("Software Update"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace zulmo

/*
 * Tests the update checker's helpers and its two ways of answering. Version comparison, appcast
 * parsing and the answer texts are checked as plain functions. An UpdateChecker built from a
 * settings file then answers in one of two ways: at once with the package-manager answer when the
 * configured feed is not a web address, or by fetching the feed over HTTP and emitting one
 * answered signal. FeedServer serves a fixed feed on the loopback interface. The tests run the
 * event loop until the signal arrives, because the server and the checker share this thread.
 */
#include "gui/update_checker.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "mcpkit/stores/settings.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

// Only the sign of compareVersions is checked. Parts compare as numbers, so 1.10 is above 1.9 and
// 10 is above 9.9.9. Missing parts count as zero, so 1.2 equals 1.2.0 and the empty string equals
// 0, and the expected results make 2.0b1 equal to 2.0.
TEST(UpdateCheckerTest, ComparesVersionsNumberByNumber) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},  {"1.2", "1.2.0", 0}, {"0.1", "0.2", -1},
      {"2.0b1", "2.0", 0}, {"10", "9.9.9", 1},  {"", "0", 0},
  };
  for (const auto& c : cases) {
    const int result = compareVersions(c.a, c.b);
    // (result > 0) - (result < 0) folds any positive result to 1 and any negative one to -1; a
    // result of 9 gives 1 - 0 = 1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Within an item the short version string wins over sparkle:version (1.4, not 42). Across the feed
// the numerically newest item wins (1.10 over 1.9 and 1.3.1), whether its version sits in an
// enclosure attribute or an element. A feed without versions, or text that does not parse, gives
// no value.
TEST(UpdateCheckerTest, ReadsTheNewestVersionOfAnAppcast) {
  const auto item = [](const char* inside) {
    return QByteArray("<item><title>t</title>") + inside + "</item>";
  };
  const auto feed = [](const QByteArray& items) {
    return QByteArray(R"(<?xml version="1.0"?><rss version="2.0" )"
                      R"(xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
                      "<channel>") +
           items + "</channel></rss>";
  };
  struct Case {
    QByteArray xml;
    std::optional<QString> latest;
  };
  const Case cases[] = {
      {feed(item("<sparkle:version>42</sparkle:version>"
                 "<sparkle:shortVersionString>1.4</sparkle:shortVersionString>")),
       "1.4"},
      {feed(item(R"(<enclosure url="https://e.example/z.tar" sparkle:version="1.3.1"/>)") +
            item(R"(<enclosure url="https://e.example/z.tar" sparkle:version="1.10"/>)") +
            item("<sparkle:version>1.9</sparkle:version>")),
       "1.10"},
      {feed(item("<description>no version</description>")), std::nullopt},
      {"not xml at all <", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(latestFeedVersion(c.xml), c.latest) << c.xml.data();
}

// A package-manager answer carries the running version in its detail. A feed answer reports an
// update only when the feed is newer, says up to date when the running version is equal or newer,
// and is an error when no feed version is known.
TEST(UpdateCheckerTest, AnswersName) {
  EXPECT_TRUE(packageManagerAnswer("0.1").detail.contains("0.1"));
  EXPECT_EQ(feedAnswer("0.1", "0.2").title, "A new version of Zulmo is available!");
  EXPECT_EQ(feedAnswer("0.2", "0.2").title, "You're up to date!");
  EXPECT_EQ(feedAnswer("0.3", "0.2").title, "You're up to date!");
  EXPECT_EQ(feedAnswer("0.1", std::nullopt).title, "Update Error!");
}

// Serves one body over HTTP on the loopback interface.
class FeedServer : public QTcpServer {
 public:
  // Each accepted socket answers once a request's blank line has arrived. The reply carries
  // Content-Length and Connection: close so the client knows where the body ends, and the socket
  // disconnects after the queued reply.
  explicit FeedServer(QByteArray body) : body_(std::move(body)) {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (auto* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                        QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
          socket->disconnectFromHost();
        });
      }
    });
    // Listening without a port lets the system pick a free one, which url() reads back; tests
    // assert isListening before using it.
    listen(QHostAddress::LocalHost);
  }
  QString url() const {
    return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(serverPort());
  }

 private:
  QByteArray body_;
};

// The answer is checked right after checkForUpdates with no event-loop wait, so without a usable
// feed it must be emitted synchronously and equal the package-manager answer for the running
// version.
TEST(UpdateCheckerTest, WithoutAFeedTheAnswerIsThePackageManager) {
  test::TempDir folder;
  auto settings = std::make_shared<Settings>(folder / "settings.json");
  // A feed that is no web address is not taken.
  test::writeText(folder / "settings.json", R"({"updateFeedURL": "file:///etc/passwd"})");
  UpdateChecker checker(settings, "0.1");
  EXPECT_FALSE(checker.usesFeed());
  QSignalSpy answers(&checker, &UpdateChecker::answered);
  checker.checkForUpdates(false);
  ASSERT_EQ(answers.size(), 1);
  EXPECT_EQ(answers[0][0].value<UpdateAnswer>(), packageManagerAnswer("0.1"));
}

// The same settings serve two checkers. The feed names 0.3, so running 0.1 is told of a new
// version and running 0.3 is up to date.
TEST(UpdateCheckerTest, WithAFeedComparesTheRunningVersion) {
  FeedServer server(R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
                    "<channel><item><sparkle:version>0.3</sparkle:version></item></channel></rss>");
  ASSERT_TRUE(server.isListening());
  test::TempDir folder;
  auto settings = std::make_shared<Settings>(folder / "settings.json");
  test::writeText(folder / "settings.json",
                  R"({"updateFeedURL": ")" + server.url().toStdString() + R"("})");
  for (const auto& [running, title] : {std::pair{"0.1", "A new version of Zulmo is available!"},
                                       std::pair{"0.3", "You're up to date!"}}) {
    UpdateChecker checker(settings, running);
    EXPECT_TRUE(checker.usesFeed());
    QSignalSpy answers(&checker, &UpdateChecker::answered);
    checker.checkForUpdates(false);
    // qWaitFor runs the event loop for up to 10 seconds, which both FeedServer's reply and the
    // checker's request need on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 10000));
    EXPECT_EQ(answers[0][0].value<UpdateAnswer>().title, title);
  }
}

TEST(UpdateCheckerTest, AnUnreachableFeedIsAnError) {
  // A port is taken from a listener that is then closed, so nothing answers there and the
  // connection fails, which must come back as the error answer.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost);
  const auto port = closed.serverPort();
  closed.close();
  test::TempDir folder;
  auto settings = std::make_shared<Settings>(folder / "settings.json");
  test::writeText(folder / "settings.json",
                  R"({"updateFeedURL": "http://127.0.0.1:)" + std::to_string(port) + R"(/f"})");
  UpdateChecker checker(settings, "0.1");
  QSignalSpy answers(&checker, &UpdateChecker::answered);
  checker.checkForUpdates(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 10000));
  EXPECT_EQ(answers[0][0].value<UpdateAnswer>().title, "Update Error!");
}

}  // namespace
}  // namespace zulmo

// Shared dialogs, centring, help requests and the About window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include "app/AboutUnit.h"
#include "app/Utils.h"
#include "help/HtmlHelpAPI.h"
#include "help/HtmlHelpViewer.h"

// Exercises the shell helpers through real widgets: the arithmetic that centres a form over the
// main window, how confirmation boxes map Escape and Enter to answers, how help context numbers
// open bundled pages whatever the working folder, and the About window's text and mail draft. The
// dialog tests start a timer before each blocking call, so the timer's lambda acts on the box
// while its modal loop runs.
TEST(Shell, CenterFormArithmetic) {
  // Each row expects left = mainLeft + (mainWidth - formWidth) / 2, kept on the screen: 100 + (677
  // - 400) / 2 = 238; 1800 + 138 = 1938 would pass the edge, so 1920 - 400 = 1520; -500 + 138 =
  // -362 becomes 0.
  struct Case { int mainLeft, mainWidth, formWidth, screenWidth, left; } cases[] = {
      {100, 677, 400, 1920, 238},
      {100, 677, 680, 1920, 99},    // (677 - 680) / 2 truncates to -1
      {0, 677, 2000, 1920, -80},    // wider than the screen: right edge at the screen's edge
      {1800, 677, 400, 1920, 1520}, // kept on the screen
      {-500, 677, 400, 1920, 0},
  };
  for (const auto& c : cases) {
    // The vertical arguments are fixed, so only the left edge is compared; the streamed values
    // name the failing row.
    const QPoint p = CenterFormPosition(c.mainLeft, 0, c.mainWidth, 474, c.formWidth, 100, c.screenWidth, 1080);
    EXPECT_EQ(p.x(), c.left) << c.mainLeft << " " << c.formWidth;
  }
}

TEST(Shell, ConfirmationClosedWithEscapeIsNo) {
  // A real box, closed with Escape as soon as it is shown.
  QTimer::singleShot(50, [] {
    // The 50 ms timer fires inside ShowConfirmation's modal loop, so the active modal widget is
    // the box under test.
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &esc);
  });
  // Escape must read as No, so the call returns false.
  EXPECT_FALSE(ShowConfirmation("Do you want to stop the current operation?"));

  QString title;
  QTimer::singleShot(50, [&title] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    title = w->windowTitle();
    // Clicking Yes ends the second box with true; its title is captured first for the check below.
    static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(ShowConfirmation("Sure?"));
  EXPECT_EQ(title, "Confirm");
}

TEST(Shell, ConfirmationWithDefaultNoTakesEnterAsNo) {
  for (bool defaultNo : {true, false}) {
    bool noIsDefault = false;
    QTimer::singleShot(50, [&noIsDefault] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Read before Enter is sent, because Enter presses the default button: with No as default
      // the call returns false, with Yes as default it returns true.
      noIsDefault = static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(box, &enter);
    });
    EXPECT_EQ(ShowConfirmation("Delete the 2 marked file(s) permanently?", defaultNo), !defaultNo);
    EXPECT_EQ(noIsDefault, defaultNo);
  }
}

TEST(Shell, HelpContextsOpenBundledPagesWhateverTheCurrentFolder) {
  const QString saved = QDir::currentPath();
  // Working from the temporary folder shows that the help file is not looked up relative to the
  // working folder.
  QDir::setCurrent(QDir::tempPath());
  ASSERT_FALSE(THtmlHelpViewer::HelpFile().isEmpty());
  // Each context number opens one bundled page: 1000 index.html, 1010 results.html, 1011
  // options.html.
  for (auto [context, page] : {std::pair{1000L, "index.html"}, {1010L, "results.html"}, {1011L, "options.html"}}) {
    ShowHelpContext(context);
    EXPECT_EQ(CurrentHelpPage(), page);
  }
  // Once the viewer is shut down, no page is current.
  HelpViewer().ShutDown();
  EXPECT_EQ(CurrentHelpPage(), "");
  // A help file that does not exist drops the request.
  EXPECT_FALSE(HtmlHelpA(nullptr, "/no/such/help.chm", HH_HELP_CONTEXT, 1011));
  QDir::setCurrent(saved);
}

TEST(Shell, AboutShowsVersionAndMailDraftNamesProgram) {
  TAboutForm about;
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.InfoLabel->text(), "Tarvelle 1.0.0.0\nFor Linux, with Qt " + QString::fromLatin1(qVersion()));
  EXPECT_EQ(TitleText(), "Tarvelle 1.0.0.0");
  // The draft has no recipient, so the mailto path is empty and only the subject and body carry
  // text.
  const QUrl url(TellAFriendUrl());
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_TRUE(url.path().isEmpty());
  const QUrlQuery q(url);
  EXPECT_TRUE(q.queryItemValue("subject", QUrl::FullyDecoded).contains("Tarvelle"));
  EXPECT_TRUE(q.queryItemValue("body", QUrl::FullyDecoded).contains("similar and duplicate images"));
  // No local address that means nothing to the friend.
  EXPECT_FALSE(q.queryItemValue("body", QUrl::FullyDecoded).contains("file:"));
}

TEST(Shell, HomepageAndSupportOpenInTheHelpWindow) {
  // Both pages open in the help window, so the current help page follows each call.
  OpenSupportPage();
  EXPECT_EQ(CurrentHelpPage(), "support.html");
  OpenHomepage();
  EXPECT_EQ(CurrentHelpPage(), "index.html");
}

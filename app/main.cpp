// Tarvelle: finds visually similar and duplicate images in a folder tree.
#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainUnit.h"
#include "app/Utils.h"
#include "io/MetafileReader.h"
#include "view/PreviewFormUnit.h"

namespace {

// Reports a failure that escaped an event handler the way the program reports
// errors, instead of ending the program.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
      ShowError("Unknown error.");
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // "--help" and "--version" answer before the toolkit starts: they need no display.
  const TStartOptions early = ParseStartArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (early.Action == TStartAction::Help) {
    std::fputs(kStartUsage, stdout);
    return 0;
  }
  if (early.Action == TStartAction::Version) {
    std::printf("tarvelle %s\n", TARVELLE_VERSION);
    return 0;
  }
  TApplication app(argc, argv);
  // The toolkit has taken its own options out of argv; the rest is ours, as
  // bytes (a folder name need not be valid in the locale's encoding).
  const TStartOptions start = ParseStartArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (start.Action == TStartAction::Error) {
    std::fprintf(stderr, "tarvelle: %s\n%s", start.Error.c_str(), kStartUsage);
    return 2;
  }
  // The application title; window captions stay exactly as the windows set them.
  QApplication::setApplicationName("Tarvelle 1.0");
  QApplication::setWindowIcon(QIcon(":/tarvelle/icons/tarvelle.png"));
  // Placeable Windows metafiles are sized with the screen's logical
  // resolution, read once at start-up.
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    const int dpi = qRound(primary->logicalDotsPerInchY());
    if (dpi > 0) ImScreenPixelsPerInch = dpi;
  }

  TMainForm mainForm;
  TPreviewForm previewForm(&mainForm);
  previewForm.SetSource(&mainForm);
  mainForm.SetPreviewForm(&previewForm);
  // The main window starts at the centre of the screen.
  const QRect screen = mainForm.screen()->availableGeometry();
  const QRect frame = mainForm.frameGeometry();
  mainForm.move(screen.left() + (screen.width() - frame.width()) / 2,
                screen.top() + (screen.height() - frame.height()) / 2);
  mainForm.show();
  // A folder given on the command line ("Open with") is scanned at once.
  if (!start.Folder.empty()) {
    const std::string folder = start.Folder;
    QMetaObject::invokeMethod(&mainForm, [&mainForm, folder] { mainForm.StartScanOf(folder); }, Qt::QueuedConnection);
  }
  return app.exec();
}

/*
 * Provides the program's shared dialogs and helpers: message boxes, the save-file and folder
 * pickers, centring of forms, the bundled help pages and the recommendation mail link. The module
 * keeps one owner widget and three test hooks. Each dialog function checks its hook first and,
 * when one is set, returns the hook's answer without building any widget. Real dialogs are
 * parented to the owner and placed with CenterForm, which does its arithmetic in
 * CenterFormPosition. File names go in and out as bytes through QFile's encodeName and decodeName.
 */
#include "app/Utils.h"

#include "help/HtmlHelpAPI.h"
#include "help/HtmlHelpViewer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

namespace {

// Stays null until SetMessageOwner is called; until then dialogs have no parent and CenterForm
// centres them on the screen.
QWidget* gOwner = nullptr;
TMessageHook gMessageHook;
TBrowseHook gBrowseHook;
TSaveFileHook gSaveFileHook;

// Falls back to the primary screen, and to a fixed 1024x768 rectangle when there is no screen at
// all, so callers always get a usable size.
QRect ScreenRect(QWidget* w) {
  QScreen* s = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

QString TitleText() { return QStringLiteral("Tarvelle ") + QStringLiteral(TARVELLE_VERSION); }

void SetMessageOwner(QWidget* owner) { gOwner = owner; }
QWidget* MessageOwner() { return gOwner; }
void SetMessageHook(TMessageHook hook) { gMessageHook = std::move(hook); }
void SetBrowseHook(TBrowseHook hook) { gBrowseHook = std::move(hook); }
void SetSaveFileHook(TSaveFileHook hook) { gSaveFileHook = std::move(hook); }

std::string AskSaveFileName(const QString& title, const QString& filters) {
  if (gSaveFileHook) return gSaveFileHook(title, filters);
  const QString name = QFileDialog::getSaveFileName(gOwner, title, QString(), filters, nullptr,
                                                    QFileDialog::DontUseNativeDialog);
  // An empty name means the dialog was cancelled and is passed on as an empty string rather than
  // encoded.
  return name.isEmpty() ? std::string() : FileNameBytes(name);
}

int ShowMessageDialog(const QString& text, TMsgKind kind, QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton defaultButton) {
  // The hook receives only the kind and the text; the buttons and the default button are not
  // passed to it.
  if (gMessageHook) return gMessageHook(kind, text);
  QMessageBox box(gOwner);
  switch (kind) {
    case TMsgKind::Information: box.setWindowTitle("Information"); box.setIcon(QMessageBox::Information); break;
    case TMsgKind::Error: box.setWindowTitle("Error"); box.setIcon(QMessageBox::Critical); break;
    case TMsgKind::Confirmation: box.setWindowTitle("Confirm"); box.setIcon(QMessageBox::Question); break;
    case TMsgKind::Warning: box.setWindowTitle("Warning!"); box.setIcon(QMessageBox::Warning); break;
  }
  box.setText(text);
  box.setStandardButtons(buttons);
  // The & gives Yes and No their Alt-key accelerators.
  if (buttons & QMessageBox::Yes) box.button(QMessageBox::Yes)->setText("&Yes");
  if (buttons & QMessageBox::No) {
    box.button(QMessageBox::No)->setText("&No");
    // Escape then presses No, which matches the No rule applied after exec.
    box.setEscapeButton(QMessageBox::No);
  }
  // A default that is not among the shown buttons is ignored, because box.button() would have
  // nothing to act on.
  if (defaultButton != QMessageBox::NoButton && (buttons & defaultButton)) box.setDefaultButton(defaultButton);
  box.adjustSize();
  // adjustSize runs first so that CenterForm measures the box at its final size.
  CenterForm(&box);
  const int r = box.exec();
  // Closing the box any other way than with a button counts as No.
  if ((buttons & QMessageBox::No) && r != QMessageBox::Yes) return QMessageBox::No;
  return r;
}

void ShowInformation(const QString& text) { ShowMessageDialog(text, TMsgKind::Information, QMessageBox::Ok); }
void ShowError(const QString& text) { ShowMessageDialog(text, TMsgKind::Error, QMessageBox::Ok); }
bool ShowConfirmation(const QString& text, bool defaultNo) {
  return ShowMessageDialog(text, TMsgKind::Confirmation, QMessageBox::Yes | QMessageBox::No,
                           defaultNo ? QMessageBox::No : QMessageBox::NoButton) == QMessageBox::Yes;
}

QPoint CenterFormPosition(int mainLeft, int mainTop, int mainWidth, int mainHeight, int formWidth, int formHeight,
                          int screenWidth, int screenHeight) {
  // Example: main window at 100,50 of 800x600 and a form of 300x200 give left 100+250=350 and top
  // 50+200=250. A 900-wide form over an 800-wide window at 0 gives -50, which is clamped to 0. The
  // far-edge clamp runs last, so a form wider than the screen ends up with a negative left.
  int left = mainLeft + (mainWidth - formWidth) / 2;  // C++ division truncates toward zero
  int top = mainTop + (mainHeight - formHeight) / 2;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (left + formWidth > screenWidth) left = screenWidth - formWidth;
  if (top + formHeight > screenHeight) top = screenHeight - formHeight;
  return {left, top};
}

void CenterForm(QWidget* form) {
  if (!form) return;
  const QRect screen = ScreenRect(gOwner ? gOwner : form);
  // With no owner the form is centred on the screen rectangle itself.
  QRect main = gOwner ? gOwner->frameGeometry() : screen;
  const QSize size = form->frameGeometry().size();
  const QPoint p = CenterFormPosition(main.left(), main.top(), main.width(), main.height(), size.width(),
                                      size.height(), screen.width(), screen.height());
  form->move(p);
}

std::string BrowseForFolder(const QString& title, int root, const std::string& initialFolder) {
  (void)root;  // no special-folder roots here: the whole file system is shown
  if (gBrowseHook) return gBrowseHook(title, initialFolder);
  QFileDialog dialog(gOwner, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!initialFolder.empty()) {
    const QString dir = DisplayName(initialFolder);
    // The parent folder is opened and the folder itself is preselected, so the initial folder
    // appears highlighted in its parent.
    dialog.setDirectory(QFileInfo(dir).absolutePath());
    dialog.selectFile(dir);
  }
  dialog.adjustSize();
  CenterForm(&dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  return FileNameBytes(files.first());
}

QString DisplayName(const std::string& fileName) { return QFile::decodeName(QByteArray::fromStdString(fileName)); }
std::string FileNameBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString HelpPagesFolder() {
  const QString exeDir = QCoreApplication::applicationDirPath();
  // The installed share tree is tried before a help folder beside the executable; the first one
  // holding index.html wins and is returned as a canonical path.
  const QStringList candidates = {exeDir + "/../share/tarvelle/help", exeDir + "/help"};
  for (const QString& c : candidates)
    if (QFileInfo::exists(c + "/index.html")) return QDir(c).canonicalPath();
  return {};
}

namespace {

// Shows one of the bundled pages in the program's own help window, which
// needs no browser; says so when the pages are not installed.
void ShowBundledPage(const QString& page) {
  const QString file = THtmlHelpViewer::HelpFile();
  if (file.isEmpty() || !HtmlHelpA(MessageOwner(), file + " ::/" + page, HH_DISPLAY_TOPIC, 0))
    ShowError(QStringLiteral("The help pages are not installed."));
}

}  // namespace

void OpenHomepage() { ShowBundledPage(QStringLiteral("index.html")); }

void OpenSupportPage() { ShowBundledPage(QStringLiteral("support.html")); }

QString TellAFriendUrl() {
  const QString subject = QStringLiteral("I found a great application: Tarvelle");
  const QString body = QStringLiteral(
                           "Hi,\n\n"
                           "I have been using Tarvelle. It quickly finds all similar and duplicate images in a folder "
                           "and its subfolders. When the scan has finished it shows all images with duplicates and can "
                           "automatically mark the images of smaller resolution or smaller file size for deletion.\n\n"
                           "It runs on Linux: look for the package \"tarvelle\".\n\n"
                           "Give it a try, I recommend it!\n");
  QUrl url(QStringLiteral("mailto:"));
  QUrlQuery q;
  // toPercentEncoding turns spaces, line breaks and quotes into %-escapes before they go into the
  // query.
  q.addQueryItem("subject", QString::fromUtf8(QUrl::toPercentEncoding(subject)));
  q.addQueryItem("body", QString::fromUtf8(QUrl::toPercentEncoding(body)));
  url.setQuery(q);
  return url.toString(QUrl::FullyEncoded);
}

void OpenTellAFriendMail() {
  // StrictMode rejects a malformed URL. When no program handles mailto links, openUrl returns
  // false and the user is told.
  if (!QDesktopServices::openUrl(QUrl(TellAFriendUrl(), QUrl::StrictMode)))
    ShowError(QStringLiteral("No mail program is set up to send the recommendation."));
}

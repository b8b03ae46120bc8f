#pragma once
// The window that shows one retrieved message: its decoded header fields, its
// text (always plain text, never rendered), its attachments, and buttons to
// save the whole message, show the raw header and save an attachment.
// Nothing in it opens, runs or fetches anything the message holds.

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "mime/message.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace ui {

// What the buttons do. A null action falls back to the window's own:
// showRawHeader shows headers.raw in a text box, saveAttachment calls
// SaveAttachmentAs; saveEml has no fallback (its button is then disabled).
struct MessageWindowActions {
    std::function<void()> saveEml;
    std::function<void()> showRawHeader;
    std::function<void(std::size_t)> saveAttachment; // the attachment's index
};

class TMessageWindow : public QDialog {
    Q_OBJECT

public:
    // A window of its own (not modal) owned by `parent`; the caller shows it.
    TMessageWindow(mime::ParsedMessage message, MessageWindowActions actions, QWidget* parent = nullptr);
    ~TMessageWindow() override;

    const mime::ParsedMessage& Message() const { return message_; }

    // Asks where to save attachment `index` (a save dialog, window-modal,
    // proposing ProposedAttachmentName in the last folder used, or the home
    // folder) and returns at once; once the person has chosen, writes its
    // exact bytes there through mail::SaveBytesToFile: a temporary file
    // beside it, flushed and renamed. A failure opens a message box (not
    // waited for). `saved`, when given, then gets the path written, or empty
    // when cancelled or failed.
    void SaveAttachmentAs(std::size_t index, std::function<void(const QString&)> saved = {});

    // Opens the window's raw header box (window-modal, not waited for):
    // headers.raw as plain text.
    void ShowRawHeader();

private:
    void BuildFields(QFormLayout* form);
    QWidget* BuildAttachments();
    QWidget* BuildButtons();
    void FillAttachments();
    void SaveSelectedAttachment();
    void UpdateButtons();
    // Writes attachment `index` to `path`; the path, or empty after opening
    // the error box.
    QString WriteAttachment(std::size_t index, const QString& path);

    mime::ParsedMessage message_;
    MessageWindowActions actions_;
    QLabel* notes_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QTreeWidget* attachments_ = nullptr;
    QPushButton* saveAttachment_ = nullptr;
    QString lastFolder_;
};

// The file name proposed for attachment `index` (0-based): its decoded name
// made safe (mail::MakeSafeFileName), at most kAttachmentNameUnits UTF-16
// units with its extension kept when the stem is cut; "添付ファイルN" when it
// names none.
inline constexpr std::size_t kAttachmentNameUnits = 80;
QString ProposedAttachmentName(const mime::MessageAttachment& attachment, std::size_t index);

// "1,234 バイト", "12.3 KB", "4.5 MB".
QString SizeText(std::uint64_t bytes);

// The header date and, when it reads as a time, the same time in the
// machine's local zone: "<as written>  (ローカル時刻: yyyy/MM/dd HH:mm:ss)".
QString DateText(const mime::MessageHeaders& headers);

} // namespace ui

/*
 * Shows one parsed message in a dialog and saves its attachments to files. The constructor builds
 * the widgets from top to bottom and fills the attachment list last, because selecting an item
 * already updates a button. message_ stays unchanged after construction, so an index into its
 * attachments identifies one all the way from the list item through SaveSelectedAttachment and
 * SaveAttachmentAs to WriteAttachment. Dialogs are opened without waiting, and what follows them
 * runs in their finished handler.
 */
#include "ui/message_window.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>
#include <utility>

#include "mail/row_texts.h"
#include "mail/safe_name.h"
#include "mail/save.h"
#include "ui/message_box.h"
#include "ui/utf8.h"
#include "ui/widget_names.h"

namespace ui {

namespace {

// Returns the layout in its own type, so that a caller can name it where it is created and still
// use members such as QFormLayout's addRow.
template <typename L>
L* NamedLayout(L* layout, const char* name)
{
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
}

// What each cut of the reader means to the user.
struct CutNote {
    // Tested as a bit mask against ParsedMessage::cuts, so several notes can apply to one message.
    unsigned cut;
    const char* text;
};
// The order here is the order in which the notes appear in the window.
constexpr std::array kCutNotes{
    CutNote{mime::kCutText, "本文が長いため、先頭の部分だけを表示しています。"},
    CutNote{mime::kCutParts, "パートが多すぎるため、一部のパートを表示していません。"},
    CutNote{mime::kCutDepth, "入れ子が深すぎるため、一部のパートを表示していません。"},
    CutNote{mime::kCutHeader, "ヘッダが長すぎるため、先頭の部分だけを表示しています。"},
    CutNote{mime::kCutInput, "構造が複雑すぎるため、メッセージの後半を解析していません。"},
    CutNote{mime::kCutAttachments, "添付ファイルが大きすぎるため、一部の添付ファイルを表示していません。"},
};

QString NotesText(const mime::ParsedMessage& message)
{
    // One line per note: a message converted from HTML whose text was also cut gets two lines, the
    // HTML one first.
    QStringList notes;
    if (!message.parsed)
        notes << QStringLiteral("メッセージの構造を解析できないため、受信したテキストをそのまま表示しています。");
    if (message.htmlOnly)
        notes << QStringLiteral("HTML メールをテキストにして表示しています（画像やスクリプトは読み込みません）。");
    for (const CutNote& note : kCutNotes)
        if ((message.cuts & note.cut) != 0)
            notes << QString::fromUtf8(note.text);
    return notes.join(QLatin1Char('\n'));
}

QLineEdit* FieldEdit(const char* name, std::string_view text)
{
    auto* edit = Named(new QLineEdit, name);
    edit->setReadOnly(true);
    edit->setText(FromUtf8(mail::CutForDisplay(text)));
    // setText leaves the cursor at the end, which would scroll a long value to its tail; the field
    // should show its beginning.
    edit->setCursorPosition(0);
    return edit;
}

// The UTF-16 name cut to `units`, keeping a short extension.
QString CutKeepingExtension(const QString& name, qsizetype units)
{
    // For a 100-unit name ending in ".pdf" and a limit of 80, dot is 96 and extension is 4, so 76
    // units of stem and ".pdf" make 80. The limit must be at least 16: a negative count would make
    // left() return the whole name.
    if (name.size() <= units)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype extension = dot < 0 ? 0 : name.size() - dot;
    // A name without a dot, or with its only dot in front, has no extension to keep. More than 16
    // units after the last dot, the dot included, are not taken for an extension either.
    if (dot <= 0 || extension > 16)
        return name.left(units);
    QString stem = name.left(units - extension);
    // The cut can fall inside a surrogate pair. The half left over is dropped, so the result may
    // be one unit under the limit.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem + name.mid(dot);
}

} // namespace

QString ProposedAttachmentName(const mime::MessageAttachment& attachment, std::size_t index)
{
    // Numbered from 1 for the reader: index 0 without a name becomes "添付ファイル1".
    const std::string named = attachment.name.empty() ? "添付ファイル" + std::to_string(index + 1) : attachment.name;
    // Made safe whole first (no unit limit worth the name), then cut.
    const QString safe = FromUtf8(mail::MakeSafeFileName(named, named.size() + 1));
    return CutKeepingExtension(safe, static_cast<qsizetype>(kAttachmentNameUnits));
}

QString SizeText(std::uint64_t bytes)
{
    // The C locale keeps the decimal point the same whatever the user's locale is.
    const QLocale c = QLocale::c();
    if (bytes < 1024)
        return c.toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" バイト");
    // 1536 bytes give 1536 / 1024 = "1.5 KB"; exactly 1048576 bytes fall through to the next unit
    // as "1.0 MB".
    if (bytes < 1024 * 1024)
        return c.toString(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return c.toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString DateText(const mime::MessageHeaders& headers)
{
    const QString written = FromUtf8(mail::CutForDisplay(headers.date));
    if (!headers.dateUtc)
        return written;
    // The stored seconds are UTC and only the display is local: 0 on a machine nine hours ahead of
    // UTC adds "(ローカル時刻: 1970/01/01 09:00:00)".
    const QDateTime local = QDateTime::fromSecsSinceEpoch(*headers.dateUtc, Qt::UTC).toLocalTime();
    return written + QStringLiteral("  (ローカル時刻: ") + local.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
           + QLatin1Char(')');
}

// Both arguments are moved into members before the body runs, so the body must read message_ and
// actions_; the parameters no longer hold the data.
TMessageWindow::TMessageWindow(mime::ParsedMessage message, MessageWindowActions actions, QWidget* parent)
    : QDialog(parent, Qt::Window), message_(std::move(message)), actions_(std::move(actions))
{
    Named(this, "MessageWindow");
    const std::string subject = mail::CutForDisplay(message_.headers.subject);
    setWindowTitle(subject.empty() ? QStringLiteral("(件名なし)") : FromUtf8(subject));
    resize(720, 600);

    auto* layout = NamedLayout(new QVBoxLayout(this), "MessageWindowLayout");
    auto* form = NamedLayout(new QFormLayout, "HeaderFields");
    BuildFields(form);
    layout->addLayout(form);

    notes_ = Named(new QLabel, "Label_Notes");
    notes_->setTextFormat(Qt::PlainText);
    notes_->setWordWrap(true);
    notes_->setText(NotesText(message_));
    notes_->setVisible(!notes_->text().isEmpty());
    layout->addWidget(notes_);

    // Server text is shown as plain text only: no markup is ever read.
    body_ = Named(new QPlainTextEdit, "PlainTextEdit_Body");
    body_->setReadOnly(true);
    body_->setPlainText(FromUtf8(message_.text));
    // The only row with a stretch factor, so the body takes the extra height when the window
    // grows.
    layout->addWidget(body_, 1);

    layout->addWidget(BuildAttachments());
    layout->addWidget(BuildButtons());
    // Has to follow BuildButtons: making the first item current fires itemSelectionChanged, and
    // UpdateButtons then uses saveAttachment_, which is null until that call.
    FillAttachments();
    // Without attachments no selection signal comes, so the button's first state is set here.
    UpdateButtons();
}

TMessageWindow::~TMessageWindow() = default;

void TMessageWindow::BuildFields(QFormLayout* form)
{
    const mime::MessageHeaders& h = message_.headers;
    const auto add = [&](const char* labelName, const char* label, QLineEdit* edit) {
        auto* title = Named(new QLabel(QString::fromUtf8(label)), labelName);
        title->setBuddy(edit);
        form->addRow(title, edit);
    };
    add("Label_Subject", "件名:", FieldEdit("Edit_Subject", h.subject));
    add("Label_From", "差出人:", FieldEdit("Edit_From", h.from));
    add("Label_To", "宛先:", FieldEdit("Edit_To", h.to));
    add("Label_Cc", "Cc:", FieldEdit("Edit_Cc", h.cc));
    // Created empty and filled directly, because DateText has already cut the written date; a
    // second cut in FieldEdit could take off the local time added after it.
    QLineEdit* date = FieldEdit("Edit_Date", "");
    date->setText(DateText(h));
    date->setCursorPosition(0);
    add("Label_Date", "日付:", date);
}

// The widget has no parent when returned; the constructor's addWidget hands it to the window,
// which then owns it. BuildButtons works the same way.
QWidget* TMessageWindow::BuildAttachments()
{
    attachments_ = Named(new QTreeWidget, "TreeWidget_Attachments");
    attachments_->setColumnCount(3);
    attachments_->setHeaderLabels({QStringLiteral("添付ファイル"), QStringLiteral("サイズ"), QStringLiteral("種類")});
    attachments_->setRootIsDecorated(false);
    attachments_->setSelectionMode(QAbstractItemView::SingleSelection);
    attachments_->setMaximumHeight(140);
    // Turned off so that the name column, set to stretch below, takes the spare width and not the
    // last one.
    attachments_->header()->setStretchLastSection(false);
    attachments_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    attachments_->setVisible(!message_.attachments.empty());
    connect(attachments_, &QTreeWidget::itemSelectionChanged, this, &TMessageWindow::UpdateButtons);
    // A double-click saves, never opens: the program runs nothing it received.
    connect(attachments_, &QTreeWidget::itemDoubleClicked, this, &TMessageWindow::SaveSelectedAttachment);
    return attachments_;
}

QWidget* TMessageWindow::BuildButtons()
{
    auto* box = Named(new QDialogButtonBox, "ButtonBox");
    saveAttachment_ = Named(new QPushButton(QStringLiteral("添付ファイルを保存...")), "Button_SaveAttachment");
    auto* header = Named(new QPushButton(QStringLiteral("ヘッダ情報を表示")), "Button_ShowRawHeader");
    auto* eml = Named(new QPushButton(QStringLiteral("電子メールを保存 (.eml)...")), "Button_SaveEml");
    auto* close = Named(new QPushButton(QStringLiteral("閉じる")), "Button_Close");
    box->addButton(saveAttachment_, QDialogButtonBox::ActionRole);
    box->addButton(header, QDialogButtonBox::ActionRole);
    box->addButton(eml, QDialogButtonBox::ActionRole);
    // The one button with a reject role: it makes the box emit rejected, which closes the window.
    // The action buttons leave the window open and act through their own clicked handlers.
    box->addButton(close, QDialogButtonBox::RejectRole);
    // Return in the window never starts a save by itself.
    for (QPushButton* button : {saveAttachment_, header, eml, close})
        button->setAutoDefault(false);
    saveAttachment_->setVisible(!message_.attachments.empty());
    eml->setEnabled(static_cast<bool>(actions_.saveEml));
    connect(saveAttachment_, &QPushButton::clicked, this, &TMessageWindow::SaveSelectedAttachment);
    connect(header, &QPushButton::clicked, this, [this] {
        if (actions_.showRawHeader)
            actions_.showRawHeader();
        else
            ShowRawHeader();
    });
    connect(eml, &QPushButton::clicked, this, [this] {
        if (actions_.saveEml)
            actions_.saveEml();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    return box;
}

void TMessageWindow::FillAttachments()
{
    for (std::size_t i = 0; i < message_.attachments.size(); ++i) {
        const mime::MessageAttachment& a = message_.attachments[i];
        // Constructing the item with the tree as parent both adds it and gives the tree ownership.
        auto* item = new QTreeWidgetItem(attachments_);
        item->setText(0, ProposedAttachmentName(a, i));
        item->setText(1, SizeText(a.bytes.size()));
        item->setText(2, FromUtf8(mail::CutForDisplay(a.contentType)));
        // The item carries its index into message_.attachments, so saving does not depend on its
        // position in the list. SaveSelectedAttachment reads it back from the same column and
        // role.
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(i)));
    }
    // The first attachment starts out selected, so the save button works without a click in the
    // list.
    if (attachments_->topLevelItemCount() > 0)
        attachments_->setCurrentItem(attachments_->topLevelItem(0));
}

void TMessageWindow::UpdateButtons() { saveAttachment_->setEnabled(attachments_->currentItem() != nullptr); }

void TMessageWindow::SaveSelectedAttachment()
{
    const QTreeWidgetItem* item = attachments_->currentItem();
    // Reached when nothing is current, as in an empty list.
    if (item == nullptr)
        return;
    const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong());
    if (actions_.saveAttachment)
        actions_.saveAttachment(index);
    else
        SaveAttachmentAs(index);
}

void TMessageWindow::SaveAttachmentAs(std::size_t index, std::function<void(const QString&)> saved)
{
    // An index out of range ends like a cancelled save, with an empty path, but here `saved` runs
    // before this method returns.
    if (index >= message_.attachments.size()) {
        if (saved)
            saved({});
        return;
    }
    auto* dialog = Named(new QFileDialog(this), "SaveDialog_Attachment");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_);
    dialog->selectFile(ProposedAttachmentName(message_.attachments[index], index));
    // finished comes for both accepting and cancelling, so one handler covers both and `saved`
    // hears of either.
    connect(dialog, &QDialog::finished, this, [this, dialog, index, saved = std::move(saved)](int result) {
        // Deferred because the dialog is still emitting this signal and is read again just below.
        dialog->deleteLater();
        const QStringList chosen = dialog->selectedFiles();
        // The proposed name may still count as selected after a cancel, so the result code decides
        // and not the list alone.
        const QString path = result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString();
        // A cancel skips WriteAttachment, so it neither changes the remembered folder nor opens an
        // error box.
        const QString written = path.isEmpty() ? path : WriteAttachment(index, path);
        if (saved)
            saved(written);
    });
    dialog->open();
}

QString TMessageWindow::WriteAttachment(std::size_t index, const QString& path)
{
    // Remembered before the write, so that another try after a failure starts in the folder just
    // chosen.
    lastFolder_ = QFileInfo(path).absolutePath();
    // A returned value is the error text. The index is not checked here: SaveAttachmentAs did so
    // before opening its dialog.
    if (const auto error = mail::SaveBytesToFile(message_.attachments[index].bytes, path.toStdString())) {
        // Returns at once, so the caller's `saved` gets its empty path while this box is still
        // open.
        OpenPlainMessage(this, FromUtf8(*error), QMessageBox::Critical, {});
        return {};
    }
    return path;
}

void TMessageWindow::ShowRawHeader()
{
    auto* box = Named(new QDialog(this), "RawHeaderDialog");
    // Each call makes a new box, so a closed one has to free itself or it would stay until the
    // window is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("ヘッダ情報"));
    box->resize(640, 420);
    auto* layout = NamedLayout(new QVBoxLayout(box), "RawHeaderLayout");
    auto* text = Named(new QPlainTextEdit, "PlainTextEdit_RawHeader");
    text->setReadOnly(true);
    // Long header lines scroll sideways, so that the line breaks seen are those of the raw text.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setPlainText(FromUtf8(message_.headers.raw));
    auto* buttons = Named(new QDialogButtonBox(QDialogButtonBox::Close), "RawHeaderButtons");
    // The standard Close button has the reject role; without this connection pressing it would do
    // nothing.
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    layout->addWidget(text);
    layout->addWidget(buttons);
    box->open();
}

} // namespace ui

// The message list: the model checked by QAbstractItemModelTester, row texts
// taken from mail::ListView1Data, and the on-screen test of a row.

#include <QAbstractItemModelTester>
#include <QTreeView>
#include <mutex>

#include "form_fixture.h"
#include "mail/row_texts.h"
#include "ui/list_model.h"

namespace {

using uitest::FormTest;
using uitest::TopAnswer;

// Collects what QAbstractItemModelTester reports (it warns in this mode).
class ModelTesterLog {
public:
    // Qt's message handler is process-wide, so the replaced one is kept here and put back by the
    // destructor. Two logs alive at once would have to be destroyed in reverse order.
    ModelTesterLog() { previous_ = qInstallMessageHandler(&ModelTesterLog::Handle); }
    ~ModelTesterLog() { qInstallMessageHandler(previous_); }
    // Swapping with an empty list hands the messages over and clears the log, so a second call
    // returns only what came in between.
    static QStringList Take()
    {
        QStringList out;
        out.swap(Log());
        return out;
    }

private:
    static QStringList& Log()
    {
        // Qt calls the handler through a plain function pointer with no object attached, so the
        // messages live in a static. It outlives each instance: messages not taken are still there
        // for the next one.
        static QStringList log;
        return log;
    }
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Messages that fail this test are dropped, not passed on to previous_, so other Qt
        // warnings stay silent while a log is alive.
        if (type != QtDebugMsg && context.category != nullptr && QByteArray(context.category) == "qt.modeltest")
            Log() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

QString Cell(QAbstractItemModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

TEST(MessageListModel, PassesTheModelTesterThroughResets)
{
    mail::ListedMessages items;
    TMessageListModel model(items);
    // Must come before the tester, so that the handler is in place for the checks the tester makes
    // as it is constructed.
    ModelTesterLog log;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (int i = 0; i < 3; ++i) {
        items.push_back(std::make_unique<mail::ListedMessage>(std::to_string(i + 1) + " uid" + std::to_string(i)));
    }
    // Only the middle item gets a header, so the tester walks fetched and unfetched rows alike.
    items[1]->header.SetText(TopAnswer("Subject: Hello\r\nFrom: a@example.com\r\nDate: Mon, 1 Jan 2024"));
    model.SetRowCount(3);
    model.SetRowCount(0);
    model.SetRowCount(3);
    model.SetRowCount(-5);
    EXPECT_EQ(model.rowCount(), 0);
    model.SetRowCount(10000); // more rows than items: those rows read "(error)"
    EXPECT_EQ(log.Take(), QStringList{});
}

TEST(MessageListModel, CellsAreTheRowTextsOfListView1Data)
{
    mail::ListedMessages items;
    items.push_back(std::make_unique<mail::ListedMessage>("3 0000a1b2"));
    items.push_back(std::make_unique<mail::ListedMessage>("1 uid-\xe6\x97\xa5\xe6\x9c\xac")); // "日本" in UTF-8
    items.push_back(std::make_unique<mail::ListedMessage>("2 uid-2"));
    items[2]->header.SetText(TopAnswer("Subject: Hello\r\nFrom: Ann <ann@example.com>\r\nDate: Tue, 2 Jan 2024"));
    TMessageListModel model(items);
    // One more than the three items, which leaves row 3 without an item behind it.
    model.SetRowCount(4);

    EXPECT_EQ(Cell(model, 0, 0), "* Message-ID:3 0000a1b2");
    EXPECT_TRUE(Cell(model, 0, 1).isEmpty());
    EXPECT_TRUE(Cell(model, 0, 2).isEmpty());
    EXPECT_EQ(Cell(model, 1, 0), QString::fromUtf8("* Message-ID:1 uid-日本"));
    EXPECT_EQ(Cell(model, 3, 0), "(error)"); // a row beyond the items
    // The expected texts come from the function itself, so the lines below fix only which text
    // goes in which column: caption in 0, subItems[0] in 1, subItems[1] in 2.
    const mail::RowTexts texts = mail::ListView1Data(items, 2);
    ASSERT_EQ(texts.subItems.size(), 2u);
    EXPECT_EQ(Cell(model, 2, 0), QString::fromStdString(texts.caption));
    EXPECT_EQ(Cell(model, 2, 1), QString::fromStdString(texts.subItems[0]));
    EXPECT_EQ(Cell(model, 2, 2), QString::fromStdString(texts.subItems[1]));
    EXPECT_FALSE(model.flags(model.index(2, 0)) & Qt::ItemIsEditable);
}

TEST(MessageListModel, RowsAreAskedForAgainWhenShown)
{
    mail::ListedMessages items;
    items.push_back(std::make_unique<mail::ListedMessage>("1 a"));
    TMessageListModel model(items);
    model.SetRowCount(1);
    EXPECT_EQ(Cell(model, 0, 0), "* Message-ID:1 a");
    // The text changes without any call to the model, so the second reading is right only if the
    // model goes back to the item.
    items[0]->uidlLine = "1 b"; // nothing is cached
    EXPECT_EQ(Cell(model, 0, 0), "* Message-ID:1 b");
}

// ---- through the window -------------------------------------------------------------

// The list shows what an Update List listed, and a second one that lists
// nothing empties it.
TEST_F(FormTest, UpdateListDrivesTheList)
{
    // The message listed last is shown first: "2 b" takes row 0 and "1 a" row 1.
    ListMessages({{"1 a", TopAnswer("Subject: a")}, {"2 b", TopAnswer("Subject: b")}});
    auto* model = Get<QTreeView>("ListView1").model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), "b");
    EXPECT_EQ(model->index(1, 0).data().toString(), "a");
    ListMessages({});
    EXPECT_EQ(model->rowCount(), 0);
}

} // namespace

// The library window as a screen reader or voice control reaches it: text
// written into the title and rename fields through their accessible editable
// text is saved as typing is, the details popover takes the focus and reads its
// rows, and everything a client can stop on carries a name while decoration
// stays out of the tree.
#include "LibraryWindowFixture.h"

#include "AccessibleClient.h"
#include "DetailPane.h"
#include "LibraryDialogs.h"
#include "LibrarySidebar.h"
#include "RenameDialog.h"
#include "ScriptDetailsPopover.h"
#include "ScriptEditor.h"
#include "WoodlandLibraryBackground.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <string>

namespace {

class LibraryAccessibilityTest : public LibraryWindowFixture {
protected:
    // Opens the editor for a new script titled `title`.
    ScriptEditor& edit(const QString& title)
    {
        add(title, with().text(QStringLiteral("Some words to read")).numbered(0));
        window();
        select({title.toUtf8().constData()});
        ScriptEditor* editor = view().detail()->editor();
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    void activate()
    {
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), 30000));
    }
};

// How a client changes a field's text: the whole text at once (what voice
// control and AT-SPI's SetTextContents do), or a part of it.
enum class Write { setValue, replaceAll, insertAtEnd, deleteStart };

struct WriteCase {
    const char* name;
    Write write;
    QString written; // what "Intro" becomes
};

void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << c.name;
}

void apply(QAccessibleInterface* field, Write write)
{
    ASSERT_NE(field, nullptr);
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    QAccessibleTextInterface* text = field->textInterface();
    ASSERT_NE(text, nullptr);
    const int count = text->characterCount();
    switch (write) {
    case Write::setValue:
        field->setText(QAccessible::Value, QStringLiteral("Closing remarks"));
        break;
    case Write::replaceAll:
        editable->replaceText(0, count, QStringLiteral("Closing remarks"));
        break;
    case Write::insertAtEnd:
        editable->insertText(count, QStringLiteral(" draft"));
        break;
    case Write::deleteStart:
        editable->deleteText(0, 2);
        break;
    }
}

class AccessibleTextWrite : public LibraryAccessibilityTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(AccessibleTextWrite, TheEditorsTitleIsStampedAndSavedAsTypingIs)
{
    ScriptEditor& editor = edit(QStringLiteral("Intro"));
    Script* script = titled(QStringLiteral("Intro"));
    ASSERT_EQ(saver_.saves(), 0);
    clock_.advance(5);

    apply(AccessibleClient::of(find<QLineEdit>(QStringLiteral("script-title"))), GetParam().write);
    EXPECT_EQ(editor.titleField()->text(), GetParam().written);
    EXPECT_EQ(script->title(), GetParam().written);
    EXPECT_EQ(script->modified(), startTime + 5);
    EXPECT_EQ(saver_.saves(), 1);
    EXPECT_EQ(window().windowTitle(), GetParam().written);
}

TEST_P(AccessibleTextWrite, TheRenameDialogSavesTheNameAsWritten)
{
    add(QStringLiteral("Intro"));
    window();
    select({"Intro"});
    model().beginRename(titled(QStringLiteral("Intro")));
    RenameDialog* dialog = view().dialogs()->renameDialog();
    ASSERT_NE(dialog, nullptr);

    apply(AccessibleClient::of(dialog->findChild<QLineEdit*>(QStringLiteral("rename-field"))), GetParam().write);
    EXPECT_EQ(model().renameText(), GetParam().written);
    ASSERT_TRUE(AccessibleClient::press(dialog->findChild<QPushButton*>(QStringLiteral("rename-save"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().renaming(); }, 10000));
    EXPECT_NE(titled(GetParam().written), nullptr);
    EXPECT_EQ(titled(QStringLiteral("Intro")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Writes, AccessibleTextWrite,
                         ::testing::Values(WriteCase{"setValue", Write::setValue, QStringLiteral("Closing remarks")},
                                           WriteCase{"replaceAll", Write::replaceAll,
                                                     QStringLiteral("Closing remarks")},
                                           WriteCase{"insertAtEnd", Write::insertAtEnd, QStringLiteral("Intro draft")},
                                           WriteCase{"deleteStart", Write::deleteStart, QStringLiteral("tro")}),
                         [](const ::testing::TestParamInfo<WriteCase>& row) { return std::string(row.param.name); });

TEST_F(LibraryAccessibilityTest, ANameTheLibraryPutsInTheRenameFieldIsNoEdit)
{
    add(QStringLiteral("Intro"));
    window();
    model().beginRename(titled(QStringLiteral("Intro")));
    RenameDialog* dialog = view().dialogs()->renameDialog();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy edits(dialog, &RenameDialog::nameEdited);
    model().setRenameText(QStringLiteral("Set by the library"));
    settle();
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("Set by the library"));
    EXPECT_EQ(edits.count(), 0);
}

TEST_F(LibraryAccessibilityTest, TheDetailsPopoverTakesTheFocusReadsItsRowsAndGivesTheFocusBack)
{
    ScriptEditor& editor = edit(QStringLiteral("Talk"));
    activate();
    editor.titleField()->setFocus();
    ASSERT_TRUE(editor.titleField()->hasFocus());

    ASSERT_TRUE(AccessibleClient::press(find<QAbstractButton>(QStringLiteral("script-details"))));
    ScriptDetailsPopover* popover = editor.detailsPopover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 10000));
    QAccessibleInterface* dialog = AccessibleClient::of(popover);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(AccessibleClient::name(dialog), QStringLiteral("Script details"));

    // Tab walks the four rows; each is read as its value, labelled by its title.
    const std::pair<const char*, QString> rows[] = {{"details-created", QStringLiteral("Created")},
                                                    {"details-modified", QStringLiteral("Last edited")},
                                                    {"details-words", QStringLiteral("Words")},
                                                    {"details-reading-time", QStringLiteral("Reading time")}};
    for (const auto& [name, title] : rows) {
        SCOPED_TRACE(name);
        auto* value = popover->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), value);
        QAccessibleInterface* row = AccessibleClient::of(value);
        EXPECT_TRUE(row->state().focused);
        EXPECT_FALSE(AccessibleClient::name(row).isEmpty());
        EXPECT_EQ(AccessibleClient::name(row), value->text());
        EXPECT_EQ(AccessibleClient::labels(row), QStringList{title});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(editor.showingInfo());
    EXPECT_EQ(QApplication::focusWidget(), editor.titleField());
}

TEST_F(LibraryAccessibilityTest, EveryStopHasANameAndDecorationIsLeftOut)
{
    edit(QStringLiteral("Talk"));
    // With text, the search field shows its clear button.
    view().sidebar()->searchField()->setText(QStringLiteral("Ta"));
    settle();

    const QList<QAccessibleInterface*> nodes = AccessibleClient::tree(AccessibleClient::of(&window()));
    ASSERT_GT(nodes.size(), 20);
    for (QAccessibleInterface* node : nodes) {
        const QObject* object = node->object();
        const std::string what = object != nullptr ? object->metaObject()->className() + std::string(" ")
                                                         + object->objectName().toStdString()
                                                   : std::string("item");
        SCOPED_TRACE(what);
        if (node->state().invisible)
            continue;
        if (node->state().focusable || node->role() == QAccessible::Button || node->role() == QAccessible::PushButton
            || node->role() == QAccessible::CheckBox) {
            EXPECT_FALSE(AccessibleClient::name(node).isEmpty()) << "a control without a name";
        }
        EXPECT_NE(node->role(), QAccessible::NoRole) << "a node that is there for nothing";
    }

    QAccessibleInterface* search = AccessibleClient::of(view().sidebar()->searchField());
    QStringList buttons;
    for (int index = 0; index < search->childCount(); ++index) {
        QAccessibleInterface* child = search->child(index);
        if (child->role() == QAccessible::Button || child->role() == QAccessible::PushButton)
            buttons << AccessibleClient::name(child);
    }
    EXPECT_EQ(buttons, QStringList{QStringLiteral("Clear search")}) << "the magnifier is no button";
}

TEST_F(LibraryAccessibilityTest, TheThemedBackgroundIsNoChildOfThePlaceholder)
{
    add(QStringLiteral("Talk"));
    window();
    auto* placeholder = find<QWidget>(QStringLiteral("selection-placeholder"));
    ASSERT_NE(placeholder, nullptr);
    ASSERT_NE(placeholder->findChild<WoodlandLibraryBackground*>(), nullptr);
    QAccessibleInterface* node = AccessibleClient::of(placeholder);
    ASSERT_NE(node, nullptr);
    ASSERT_GT(node->childCount(), 0);
    for (int index = 0; index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(qobject_cast<WoodlandLibraryBackground*>(child->object()), nullptr);
        EXPECT_EQ(node->indexOfChild(child), index);
    }
}

} // namespace

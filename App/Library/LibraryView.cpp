#include "LibraryView.h"

#include "ContextSaver.h"
#include "DetailPane.h"
#include "FilePicker.h"
#include "LibraryDialogs.h"
#include "LibraryEnvironment.h"
#include "LibraryModel.h"
#include "LibrarySidebar.h"
#include "ScriptListModel.h"
#include "ScriptListView.h"
#include "ScriptRowCache.h"
#include "SidebarSplit.h"
#include "WallClock.h"
#include <QLineEdit>

#include <QVBoxLayout>

LibraryView::LibraryView(const LibraryEnvironment& environment, QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("library-view"));
    const WallClock& clock = environment.clock ? *environment.clock : WallClock::system();
    ContextSaver& saver = environment.saver ? *environment.saver : ContextSaver::direct();
    FilePicker& picker = environment.picker ? *environment.picker : FilePicker::dialogs();

    model_ = std::make_unique<LibraryModel>(*environment.context, *environment.defaults, clock, saver,
                                            environment.locale);
    cache_ = new ScriptRowCache(this);
    rows_ = new ScriptListModel(*model_, *cache_, clock, this);
    sidebar_ = new LibrarySidebar(*model_, *rows_);
    detail_ = new DetailPane(*model_, *environment.session, *environment.defaults, *cache_, picker, clock);
    split_ = new SidebarSplit(*environment.session, sidebar_, detail_, this);
    dialogs_ = new LibraryDialogs(*model_, picker, window);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);

    // Tab goes from the search to the list, then to the editor's title and text.
    setTabOrder(sidebar_->searchField(), sidebar_->list());
}

LibraryView::~LibraryView()
{
    // The views go before the model they show.
    delete split_;
    split_ = nullptr;
}

ScriptListView* LibraryView::list() const
{
    return sidebar_->list();
}

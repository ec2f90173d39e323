#pragma once

#include <QWidget>

#include <memory>

class DetailPane;
class FilePicker;
class LibraryDialogs;
class LibraryModel;
class LibrarySidebar;
class ScriptListModel;
class ScriptListView;
class ScriptRowCache;
class SidebarSplit;
struct LibraryEnvironment;

// The library window's content ("library-view"): the window's own library
// model, the sidebar with the script list and the detail column side by side in
// the split view, and the dialogs that hang on them. Each window has a model of
// its own, so a new window starts from the library's first state.
class LibraryView : public QWidget {
    Q_OBJECT

public:
    // `environment` must hold a context.
    LibraryView(const LibraryEnvironment& environment, QWidget* window);
    ~LibraryView() override;

    LibraryModel& model() const { return *model_; }
    ScriptListModel& rows() const { return *rows_; }
    ScriptRowCache& cache() const { return *cache_; }
    SidebarSplit* split() const { return split_; }
    LibrarySidebar* sidebar() const { return sidebar_; }
    ScriptListView* list() const;
    DetailPane* detail() const { return detail_; }
    LibraryDialogs* dialogs() const { return dialogs_; }

private:
    std::unique_ptr<LibraryModel> model_;
    ScriptRowCache* cache_ = nullptr;
    ScriptListModel* rows_ = nullptr;
    SidebarSplit* split_ = nullptr;
    LibrarySidebar* sidebar_ = nullptr;
    DetailPane* detail_ = nullptr;
    LibraryDialogs* dialogs_ = nullptr;
};

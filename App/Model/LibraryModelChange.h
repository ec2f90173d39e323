#pragma once

#include "LibraryModel.h"

// Groups the changes of one operation: signals go out when the outermost ends,
// after every piece of state holds its new value. For the model's own two files.
class LibraryModel::Change {
public:
    explicit Change(LibraryModel& model)
        : model_(model)
    {
        if (model_.changeDepth_++ == 0)
            model_.queryAtStart_ = model_.query_;
    }
    ~Change()
    {
        if (--model_.changeDepth_ == 0)
            model_.finishChange();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    LibraryModel& model_;
};

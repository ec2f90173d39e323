#pragma once

#include "LibraryModel.h"
#include "LibrarySection.h"
#include "LibraryStoreFixture.h"

#include <QCoreApplication>

#include <memory>

inline Stored with()
{
    return {};
}

// A library model over the store fixture's store and defaults, made on first use.
class LibraryFixture : public LibraryStoreFixture {
protected:
    LibraryModel& model()
    {
        if (!model_)
            model_ = std::make_unique<LibraryModel>(context(), *defaults_, clock_, saver_, locale_);
        return *model_;
    }

    using LibraryStoreFixture::add;
    Script* add(const QString& title) { return add(title, with()); }

    // Closes the model and the store and opens the store file again.
    void reopen()
    {
        model_.reset();
        container_.reset();
        container_ = ScriptContainer::open(storePath());
    }

    QStringList shown() { return titles(model().filtered()); }
    QStringList selectedTitles() { return titles(model().chosen()); }

    void select(std::initializer_list<const char*> names) { model().setSelected(idsOf(names)); }

    // Lets changes made elsewhere reach the model's signals.
    static void settle() { QCoreApplication::processEvents(); }

    QLocale locale_{QLocale::English, QLocale::UnitedStates};
    std::unique_ptr<LibraryModel> model_;
};

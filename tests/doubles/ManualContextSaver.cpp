#include "ManualContextSaver.h"

#include "ObjectStore.h"
#include "ScriptContext.h"

void ManualContextSaver::save(ScriptContext& context)
{
    ++saves_;
    if (!failures_.empty()) {
        QString description = failures_.front();
        failures_.pop_front();
        throw objectstore::StoreError(description.toStdString());
    }
    context.save();
}

void ManualContextSaver::failNext(const QString& description, int times)
{
    for (int i = 0; i < times; ++i)
        failures_.push_back(description);
}

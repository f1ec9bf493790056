#include "app/leaving.h"

#include "controls/dbedit.h"
#include "controls/dbgrid.h"
#include "controls/form.h"
#include "controls/messagebox.h"
#include "data/dataset/dataset.h"

namespace app {

namespace {
// Whether a control of some screen holds text typed for ds and not written yet.
bool holdsUnwrittenText(const data::DataSet* ds)
{
    for (controls::Form* form : controls::Form::forms()) {
        for (const controls::DBEdit* edit : form->findChildren<controls::DBEdit*>())
            if (edit->field() && edit->field()->dataSet() == ds && edit->holdsUnwrittenText())
                return true;
        for (const controls::DBGrid* grid : form->findChildren<controls::DBGrid*>())
            if (grid->dataSet() == ds && grid->holdsUnwrittenText())
                return true;
    }
    return false;
}

std::vector<data::DataSet*> dataSetsWithChanges()
{
    std::vector<data::DataSet*> changed;
    for (controls::Form* form : controls::Form::forms())
        for (data::DataSet* ds : form->dataSets())
            if ((ds->isEditing() && ds->isModified()) || holdsUnwrittenText(ds))
                changed.push_back(ds);
    return changed;
}
} // namespace

bool confirmLeave()
{
    const std::vector<data::DataSet*> changed = dataSetsWithChanges();
    if (changed.empty())
        return true;
    switch (controls::askSaveBeforeExit()) {
    case controls::Answer::Yes:
        for (data::DataSet* ds : changed) {
            // Settling a master settles its detail first, so a later entry may be done already.
            if (ds->isEditing())
                ds->settle();
        }
        return true;
    case controls::Answer::No:
        return true;
    default:
        return false;
    }
}

} // namespace app

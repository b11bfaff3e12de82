// libFuzzer target for the HTML form parser: any page must parse without reading outside it, and
// every form read must survive the operations the sign-in steps use on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Quillbeam/engine/site/HtmlForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);

    HtmlFormList list;
    const int count = list.ParseHtmlForms(page);
    if (count != static_cast<int>(list.forms.size())) __builtin_trap();

    for (const auto& form : list.forms) {
        if (list.FindForm(form->name) == nullptr) __builtin_trap();
        HtmlForm copy;
        copy = *form;
        if (!form->inputs.empty()) {
            const std::string inputName = form->inputs.front()->name;
            if (!copy.SetInputValue(inputName, "p&s=w+o%r d\xE9")) __builtin_trap();
            std::string value;
            if (!copy.GetInputValue(inputName, value)) __builtin_trap();
        }
        (void)copy.BuildPostFields();
        (void)copy.BuildPostData();
        (void)copy.DumpText();
    }

    // The same bytes as one form's body, and as an attribute value.
    HtmlForm form;
    if (form.ParseInputs(page) != static_cast<int>(form.inputs.size())) __builtin_trap();
    (void)DecodeHtmlEntities(page);
    return 0;
}

/*
 * Parses the page's forms once and looks through them twice: first for a sign-in command in the
 * inputs, then for the security confirmation form, so a page with both returns before any warning
 * is logged.
 */
#include "Quillbeam/engine/site/SignInPage.h"

#include "Quillbeam/engine/log/LogFile.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/site/HtmlForm.h"

bool IsSignInPage(std::string_view page, CLogFile* warningLog) {
    HtmlFormList forms;
    if (forms.ParseHtmlForms(page) == 0) return false;
    for (const auto& form : forms.forms) {
        for (const auto& input : form->inputs) {
            if (input->name == "MfcISAPICommand" && (input->value == "SignInWelcome" || input->value == "SignIn"))
                return true;
        }
    }
    if (forms.FindForm("SecurityConfirmation")) {
        // The result does not depend on logging: the page still counts when neither log exists.
        if (warningLog) {
            warningLog->Log("WARNING: Security confirmation is expected");
        } else if (const std::shared_ptr<CLogFile> signinLog = CSigninThread::GetSigninLog()) {
            signinLog->Log("WARNING: Security confirmation is expected");
        }
        return true;
    }
    return false;
}

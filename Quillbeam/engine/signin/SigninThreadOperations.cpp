// CSigninThread's operations: the sign-in (step 1, step 2, the anti-bot image), the login-status
// check, the sign-out and the adult sign-in. Each has a begin step and a completion handler and
// runs on the sign-in thread.
#include <libpsl.h>

#include <cstring>
#include <memory>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "platform/core/AsciiCase.h"

namespace {

std::string Lower(std::string_view text) { return platform::AsciiLowerText(text); }

struct UrlParts {
    std::string scheme;  // lower case, without "://"; empty when the address has none
    std::string host;    // lower case, without user information and port
    bool userInfo = false;
};

UrlParts SplitUrl(std::string_view url) {
    UrlParts parts;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string_view::npos) {
        parts.scheme = Lower(url.substr(0, schemeEnd));
        url.remove_prefix(schemeEnd + 3);
    }
    // The authority ends where the HTTP client's own parser ends it; a backslash is part of it,
    // so "https://good\@other/" has the user information "good\" and the host "other".
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.userInfo = true;
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        parts.host = Lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    } else {
        parts.host = Lower(authority.substr(0, authority.find(':')));
    }
    return parts;
}

bool IsNumericHost(std::string_view host) {
    return !host.empty() && (host.front() == '[' || host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// The public suffix list: the newest of the system's list and the library's own copy; null when
// neither can be read (then only the sign-in host itself takes the password).
const psl_ctx_t* PublicSuffixList() {
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> list(psl_latest(nullptr), psl_free);
    return list.get();
}

// The domain shared by the site's hosts: the sign-in host's registrable domain by the public
// suffix list ("signin.example.co.uk" -> "example.co.uk"), when it is shorter than the host;
// empty for an address, a name that is not plain lower-case ASCII, or a host that is its own
// registrable domain or a public suffix.
std::string SiteDomain(std::string_view host) {
    if (IsNumericHost(host) ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos)
        return {};
    const psl_ctx_t* list = PublicSuffixList();
    if (!list) return {};
    const std::string name(host);
    const char* domain = psl_registrable_domain(list, name.c_str());
    if (!domain || std::strlen(domain) >= name.size()) return {};
    return domain;
}

// The form as the log shows it: the password (and any other password input) as "***".
std::string MaskedFormText(const HtmlForm& form) {
    HtmlForm shown = form;
    for (auto& input : shown.inputs) {
        const bool secret = input->name == "pass" || Lower(input->type) == "password";
        if (secret && !input->value.empty()) input->value = "***";
    }
    return shown.DumpText();
}

}  // namespace

std::string CSigninThread::ServerName() { return EbayInfoGetValue("URL", ""); }

std::string CSigninThread::SignInBase() { return ServerUrl(EbayInfoGetValue("SignInURL", ""), "https://"); }

bool CSigninThread::IsPasswordTarget(std::string_view action, std::string_view signInServer, std::string& why) {
    const UrlParts target = SplitUrl(action);
    const UrlParts signIn = SplitUrl(signInServer);
    if (target.scheme != "https") {
        why = "not an https address";
        return false;
    }
    if (target.userInfo || target.host.empty()) {
        why = "no plain host name";
        return false;
    }
    if (signIn.host.empty()) {
        why = "no sign-in server is known";
        return false;
    }
    if (target.host == signIn.host) return true;
    const std::string domain = SiteDomain(signIn.host);
    if (!domain.empty() && !IsNumericHost(target.host) &&
        (target.host == domain || (target.host.size() > domain.size() + 1 && target.host.ends_with(domain) &&
                                   target.host[target.host.size() - domain.size() - 1] == '.')))
        return true;
    why = "not a host of the sign-in server (" + signIn.host + ")";
    return false;
}

// --- Sign-in step 1 --------------------------------------------------------------------------------

int CSigninThread::SignIn(std::string& error) {
    BeginActivity(SIGNIN_STATUS_SIGNIN,
                  StringPrintf("(Step 1, Attempt %d) Logging In To '%s'...", m_attempts + 1, ServerName().c_str()));
    const std::string url = SignInBase() + EbayInfoGetValue("account", "presigninobject");
    m_logFile->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CSigninThread::OnSignInDone(std::string& error) {
    std::string result;
    bool found = false;
    if (m_done) {
        HtmlFormList forms;
        forms.ParseHtmlForms(GetResponseText());
        if (const HtmlForm* form = forms.FindForm("SignInForm")) {
            m_signInForm = *form;
            found = true;
        } else {
            m_logFile->Log("ERROR: The sign-in page holds no form SignInForm");
        }
    }
    if (found) {
        m_attempts = 0;
        PushFrontThreadCommand(SIGNIN_CMD_SIGNIN_STEP2, 0);
    } else {
        result = FailedAttempt(SIGNIN_CMD_SIGNIN, "Login Step 1 Failed: Retrying", "Login Step 1 Failed: ", error,
                               static_cast<int>(SIGNIN_FAILED_SIGNIN));
    }
    EndActivity(result);
}

// --- Sign-in step 2 --------------------------------------------------------------------------------

int CSigninThread::SignInStep2(std::string& error) {
    BeginActivity(SIGNIN_STATUS_SIGNIN_STEP2,
                  StringPrintf("(Step 2, Attempt %d) Logging In To '%s'...", m_attempts + 1, ServerName().c_str()));

    const DecodedPassword password = GetStoredPassword();
    // From here until the activity ends the password is masked in everything logged: the post's
    // redirects, an answer page that echoes the submitted values, the result.
    if (password.ok && !password.password.empty()) m_logFile->SetSecrets({password.password});
    if (!password.ok) {
        m_logFile->Log("ERROR: %s", password.error.c_str());
        error = "The stored password cannot be read. Please enter your password again in the account settings.";
        m_giveUp = true;
        return 2;
    }
    std::string why;
    if (!IsPasswordTarget(m_signInForm.action, SignInBase(), why)) {
        m_logFile->Log("ERROR: The sign-in form posts to '%s', %s: nothing was sent", m_signInForm.action.c_str(),
                       why.c_str());
        error = "The sign-in form would send the password to '" + EscapeMarkup(m_signInForm.action) +
                "', which is not a secure address of the sign-in server. Nothing was sent.";
        m_giveUp = true;
        return 2;
    }

    // The filled form is not kept: the password stays in memory only for this request.
    HtmlForm form = m_signInForm;
    form.SetInputValue("userid", theSettings.GetString(Setting::eBayID));
    form.SetInputValue("pass", password.password);
    form.SetInputValue("tokentext", m_botText);
    m_logFile->Log("%s", MaskedFormText(form).c_str());

    // A redirect of the post must lead where the form itself may go: a 307 or 308 answer sends
    // the form, password included, along. The check runs on the transfer's thread, and every
    // redirect has been decided when BeginPostRequest returns.
    const std::string signInBase = SignInBase();
    auto refused = std::make_shared<std::string>();
    auto check = [this, signInBase, refused](const HttpRedirect& redirect) {
        std::string refusal = "no plain host name";
        if (!redirect.userInfo && IsPasswordTarget(redirect.scheme + "://" + redirect.host + "/", signInBase, refusal))
            return true;
        m_logFile->Log("ERROR: The sign-in post was redirected (%d) to '%s', %s: nothing was sent there",
                       static_cast<int>(redirect.status), redirect.to.c_str(), refusal.c_str());
        *refused = redirect.to;
        return false;
    };
    const int result = BeginPostRequest(form.action, form.BuildPostFields(), error, check);
    if (result != 1 && !refused->empty()) {
        error = "The site redirected the sign-in to '" + EscapeMarkup(*refused) +
                "', which is not a secure address of the sign-in server. Nothing was sent there.";
        m_giveUp = true;
    }
    return result;
}

void CSigninThread::OnSignInStep2Done(std::string& error) {
    std::string result;
    bool confirmation = false;
    bool signedIn = false;
    if (m_done) {
        const std::string page = GetResponseText();
        HtmlFormList forms;
        forms.ParseHtmlForms(page);
        const HtmlForm* form = forms.FindForm("SecurityConfirmation");
        if (form && form->FindInput("tokentext")) {
            // The site asks for the characters of its anti-bot image.
            m_signInForm = *form;
            confirmation = true;
            RegEx span("<span class=\"error\">(.*?)</span>", true);
            m_botError = span.Search(page) ? EscapeMarkup(PageText(span.What(1))) : std::string();
        }
        signedIn = IsLoggedIn(error);
    }

    if (confirmation) {
        PushFrontThreadCommand(SIGNIN_CMD_GET_BOT_IMAGE, 0);
    } else if (signedIn) {
        m_attempts = 0;
        result = "Logged In To '" + ServerName() + "'";
        SendOwnerMessage(UWM_SIGNED_IN, 0, 0);
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    } else {
        result = FailedAttempt(SIGNIN_CMD_SIGNIN_STEP2, "Login Step 2 Failed: Retrying", "Login Step 2 Failed: ", error,
                               static_cast<int>(SIGNIN_FAILED_SIGNIN), m_giveUp);
    }
    EndActivity(result);
}

// --- Anti-bot image --------------------------------------------------------------------------------

int CSigninThread::GetBotImage(std::string& error) {
    BeginActivity(SIGNIN_STATUS_BOT_IMAGE,
                  StringPrintf("(Retrieving Bot Image, Attempt %d) '%s'...", m_attempts + 1, ServerName().c_str()));
    std::string token;
    m_signInForm.GetInputValue("tokenstring", token);
    const std::string data = FillTemplate(EbayInfoGetValue("account", "signin_bot_image"), {{"TOKENSTRING", token}});
    const std::string url = SignInBase() + EbayInfoGetValue("account", "HTTPObject") + "?" + data;
    m_logFile->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CSigninThread::OnBotImageDone(std::string& error) {
    std::string result;
    if (m_done) {
        m_attempts = 0;
        std::string typed;
        const int32_t answer =
            GetOwner() ? GetOwner()->ShowAntiBotDialog(m_responseBuffer.View(), m_botError, typed) : 0;
        if (answer == IDOK) {
            m_botText = typed;
            m_logFile->Log("Anti-bot characters typed");
            PushFrontThreadCommand(SIGNIN_CMD_SIGNIN_STEP2, 0);
        } else {
            // The sign-in ends here; the next login-status check starts a new one.
            m_logFile->Log("The anti-bot dialog was cancelled");
        }
    } else {
        m_botText.clear();
        result = FailedAttempt(SIGNIN_CMD_GET_BOT_IMAGE, "Retrieving Bot Image Failed: Retrying",
                               "Retrieving Bot Image Failed: ", error, static_cast<int>(SIGNIN_FAILED_SIGNIN));
    }
    EndActivity(result);
}

// --- Login-status check ----------------------------------------------------------------------------

int CSigninThread::CheckLogin(std::string& error) {
    BeginActivity(SIGNIN_STATUS_CHECKING,
                  StringPrintf("(Attempt %d) Checking login status at '%s'...", m_attempts + 1, ServerName().c_str()));
    const std::string url =
        ServerUrl(EbayInfoGetValue("MyEbayURL", "")) + EbayInfoGetValue("import_items", "HTTPObject");
    m_logFile->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CSigninThread::OnCheckLoginDone(std::string& error) {
    std::string result;
    if (m_done) {
        m_attempts = 0;
        std::string message;
        if (IsLoggedIn(message)) {
            result = "Logged In To '" + ServerName() + "'";
            PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        } else {
            // Signed out: the sign-in starts at once, before anything queued.
            result = "Not logged in";
            PushFrontThreadCommand(SIGNIN_CMD_SIGNIN, 0);
        }
    } else {
        result = FailedAttempt(SIGNIN_CMD_CHECK_LOGIN, "Checking Login Status Failed: Retrying",
                               "Unable to check login status: ", error, static_cast<int>(SIGNIN_FAILED_STATUS_CHECK));
    }
    EndActivity(result);
}

// --- Sign-out --------------------------------------------------------------------------------------

int CSigninThread::SignOut(std::string& error) {
    BeginActivity(SIGNIN_STATUS_SIGNING_OUT,
                  StringPrintf("(Attempt %d) Signing Out from '%s'...", m_attempts + 1, ServerName().c_str()));
    const std::string url = SignInBase() + EbayInfoGetValue("account", "presigninobject");
    m_logFile->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CSigninThread::OnSignOutDone(std::string& error) {
    // The cookies go when the sign-out ends, also when the site could not be told: no request of
    // the process may go out under the old session after this.
    auto dropSession = [this] {
        CHttpClientT::ClearAllCookies();
        m_logFile->Log("Session cookies dropped");
        SetSignedIn(false);
        SendOwnerMessage(UWM_SIGNIN_STATE, 0, 0);
    };
    std::string result;
    if (m_done) {
        m_attempts = 0;
        dropSession();
        result = "Signed Out Successfully";
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    } else {
        if (m_attempts >= kRetries) dropSession();
        result = FailedAttempt(SIGNIN_CMD_SIGNOUT, "Sign Out Failed: Retrying", "Sign Out Failed: ", error,
                               static_cast<int>(SIGNIN_FAILED_SIGNOUT));
    }
    EndActivity(result);
}

// --- Adult sign-in ---------------------------------------------------------------------------------

int CSigninThread::AdultSignIn(std::string& error) {
    BeginActivity(SIGNIN_STATUS_ADULT_SIGNIN, StringPrintf("(Step 1, Attempt %d) Adult-Logging In To '%s'...",
                                                           m_attempts + 1, ServerName().c_str()));
    const std::string url = SignInBase() + EbayInfoGetValue("account", "HTTPObject");
    m_logFile->Log("URL: %s", url.c_str());
    return BeginPostRequest(url, {{"MfcISAPICommand", "AdultSignIn"}, {"ru", " "}, {"Submit", " "}}, error);
}

void CSigninThread::OnAdultSignInDone(std::string& error) {
    // The answer page is not examined: any whole answer counts as success.
    const bool succeeded = m_done;
    std::string result;
    if (succeeded) {
        m_attempts = 0;
        result = "Adult login succeeded to '" + ServerName() + "'";
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    } else {
        result =
            FailedAttempt(SIGNIN_CMD_ADULT_SIGNIN, "Adult Login Failed: Retrying", "Adult Login Failed: ", error, -1);
    }
    EndActivity(result);
    if (m_adultSignedIn.exchange(succeeded) != succeeded) NotifySigninStateChanged();
    SendOwnerMessage(UWM_ADULT_SIGNIN_STATE, succeeded ? 1 : 0, 0);
}

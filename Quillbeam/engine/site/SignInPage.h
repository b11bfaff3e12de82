// Telling a sign-in page from the page that was asked for.
//
// The site answers a request that needs a signed-in user with its sign-in page; the sign-in
// thread tests every page it checks with this, and the auction workers test their bid answers.
#pragma once

#include <string_view>

class CLogFile;

// True when the page holds a form with an input named "MfcISAPICommand" whose value is
// "SignInWelcome" or "SignIn", or a form named "SecurityConfirmation" (the security confirmation
// page; then "WARNING: Security confirmation is expected" goes to `warningLog`, or when none is
// given to the log of the sign-in thread, when one exists). Names and values compare exactly.
// Any thread.
bool IsSignInPage(std::string_view page, CLogFile* warningLog = nullptr);

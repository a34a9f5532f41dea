// ClientUserProgress: the console ClientUser with a text progress indicator. Leans on
// ClientUser and ClientProgressText.
#pragma once

#include "client/clientuser.h"

// The console user with a text progress indicator.
class ClientUserProgress : public ClientUser
{
public:
    explicit ClientUserProgress(int autoLoginPrompt = 0, int apiLevel = -1)
        : ClientUser(autoLoginPrompt, apiLevel)
    {
    }

    int ProgressIndicator() override { return 1; }
    ClientProgress *CreateProgress(int type) override;
    using ClientUser::CreateProgress;
};

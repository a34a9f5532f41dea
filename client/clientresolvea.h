// ClientResolveA: one action resolve (a move, a deletion, a type change ...) as the server
// words it: the texts of its actions, prompts and options, and the suggested answer; with the
// console dialogue over them. Leans on ClientUser and Error.
#pragma once

#include "client/clientmerge.h"
#include "support/error.h"

class ClientUser;

class ClientResolveA
{
public:
    explicit ClientResolveA(ClientUser *u) : ui(u) {}
    ClientResolveA(const ClientResolveA &) = delete;
    ClientResolveA &operator=(const ClientResolveA &) = delete;

    MergeStatus AutoResolve(MergeForce force) const;
    // The console dialogue; in preview it shows the texts and skips.
    MergeStatus Resolve(int preview, Error *e);

    const Error &GetMergeAction() const { return mergeA; }
    const Error &GetYoursAction() const { return yoursA; }
    const Error &GetTheirAction() const { return theirA; }
    const Error &GetMergePrompt() const { return mergeP; }
    const Error &GetYoursPrompt() const { return yoursP; }
    const Error &GetTheirPrompt() const { return theirP; }
    const Error &GetMergeOpt() const { return mergeO; }
    const Error &GetYoursOpt() const { return yoursO; }
    const Error &GetTheirOpt() const { return theirO; }
    const Error &GetHelpOpt() const { return helpO; }
    const Error &GetSkipOpt() const { return skipO; }
    const Error &GetAutoOpt() const { return autoO; }
    const Error &GetType() const { return type; }
    const Error &GetTypePrompt() const { return typeP; }
    const Error &GetUsageError() const { return error; }
    const Error &GetHelp() const { return help; }
    const Error &GetPrompt() const { return prompt; }
    const Error &GetIgnoredNotice() const { return ignored; }
    const Error &GetSkipNotice() const { return skipped; }
    MergeStatus GetAutoResult() const { return suggest; }

    // Filled by the action-resolve handler.
    void SetAutoResult(MergeStatus s) { suggest = s; }
    Error &MergeAction() { return mergeA; }
    Error &YoursAction() { return yoursA; }
    Error &TheirAction() { return theirA; }
    Error &MergePrompt() { return mergeP; }
    Error &YoursPrompt() { return yoursP; }
    Error &TheirPrompt() { return theirP; }
    Error &MergeOpt() { return mergeO; }
    Error &YoursOpt() { return yoursO; }
    Error &TheirOpt() { return theirO; }
    Error &HelpOpt() { return helpO; }
    Error &SkipOpt() { return skipO; }
    Error &AutoOpt() { return autoO; }
    Error &Type() { return type; }
    Error &TypePrompt() { return typeP; }
    Error &UsageError() { return error; }
    Error &Help() { return help; }
    Error &Prompt() { return prompt; }
    Error &IgnoredNotice() { return ignored; }
    Error &SkipNotice() { return skipped; }

private:
    // Shows text through the prompt message: the prompt with the text as its next argument.
    void Show(const Error &prompt, const Error &text);
    void Show(const Error &prompt, const StrPtr &text);

    ClientUser *ui; // not owned
    Error mergeA, yoursA, theirA;
    Error mergeP, yoursP, theirP;
    Error mergeO, yoursO, theirO, helpO, skipO, autoO;
    Error type, typeP;
    Error help, prompt, error;
    Error ignored, skipped;
    MergeStatus suggest = 1;
};

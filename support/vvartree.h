// VVarTree: an AVL tree of untyped items with a cursor; a subclass orders, copies and disposes of
// the items. The tree stores copies and reports a failed allocation as an Error.
#pragma once

class Error;
class StrBuf;
class VVarTree;

class VarTreeNode
{
public:
    void *Item() const { return item; }
    VarTreeNode *Parent() const { return parent; }
    VarTreeNode *Left() const { return left; }
    VarTreeNode *Right() const { return right; }
    int Balance() const { return balance; }
    int Height() const { return height; }

    VarTreeNode *Next() const;
    VarTreeNode *Prev() const;

private:
    friend class VVarTree;

    VarTreeNode(void *item, VarTreeNode *parent, VVarTree *tree);
    ~VarTreeNode();
    VarTreeNode(const VarTreeNode &) = delete;
    VarTreeNode &operator=(const VarTreeNode &) = delete;

    void *item;
    VarTreeNode *parent;
    VarTreeNode *left;
    VarTreeNode *right;
    int balance; // height of left minus height of right
    int height;
    VVarTree *tree;
};

class VVarTree
{
public:
    enum PutMode
    {
        PutAdd = 0,     // add only: an equal stored item stays
        PutReplace = 1, // overwrite only: nothing is added
        PutAddOrReplace = 2
    };

    VVarTree();
    // A concrete tree empties itself with Clear in its own destructor: the items need its Delete.
    virtual ~VVarTree();

    VVarTree(const VVarTree &) = delete;
    VVarTree &operator=(const VVarTree &) = delete;

    virtual int Compare(const void *a, const void *b) const = 0;
    virtual void *Copy(const void *item) const = 0;
    virtual void Delete(void *item) const = 0;
    virtual void Dump(void *item, StrBuf &buf) const = 0;
    virtual int CanPut(Error *e);
    virtual void *CopyOver(void *stored, const void *item) const;
    virtual void Dump(void *item) const;

    void *Put(const void *item, Error *e, PutMode mode);
    void *Get(const void *key) const;
    VarTreeNode *GetNode(const void *key) const;
    VarTreeNode *Find(const void *key) const;
    int Remove(const void *key);
    int RemoveNode(VarTreeNode *node);
    void *Shift();

    void Position(const void *key);
    void *Fetch();

    VarTreeNode *FirstNode() const;
    VarTreeNode *LastNode() const;
    VarTreeNode *Root() const { return root; }
    int Count() const { return count; }

    void Clear();

    VarTreeNode *CheckBalance(VarTreeNode *node);
    VarTreeNode *Balance(VarTreeNode *node);

    void DumpTree() const;
    int VerifyTree() const;

private:
    friend class VarTreeNode;

    void Relink(VarTreeNode *node, VarTreeNode *replacement);
    void RotateLeft(VarTreeNode *node);
    void RotateRight(VarTreeNode *node);
    void Rebalance(VarTreeNode *from);
    void DumpNode(const VarTreeNode *node, int depth) const;

    VarTreeNode *root;
    VarTreeNode *cursor;
    int count;
};

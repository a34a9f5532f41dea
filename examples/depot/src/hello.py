def hello(name):
    return "Hello, %s!" % name


if __name__ == "__main__":
    print(hello("depot"))

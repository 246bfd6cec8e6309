// Program resources.

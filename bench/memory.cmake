# Peak memory of storing and extracting a large file

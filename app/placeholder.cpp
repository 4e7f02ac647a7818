// zulmo_app needs one source until its units land.

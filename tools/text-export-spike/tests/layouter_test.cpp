// placeholder until the layouter lands

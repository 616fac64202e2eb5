"""A Demucs checkpoint of the six-source network with random weights, in the package format that
demucs.states.load_model reads: the architecture of htdemucs_6s (default arguments, its sources,
7.8 s segments at 44.1 kHz), the weights drawn from `seed`."""

from fractions import Fraction

import torch

SOURCES = ["drums", "bass", "other", "vocals", "guitar", "piano"]


def write_checkpoint(path, seed):
    from demucs.htdemucs import HTDemucs

    torch.manual_seed(seed)
    model = HTDemucs(sources=SOURCES, segment=Fraction(39, 5))
    args, kwargs = model._init_args_kwargs
    torch.save({"klass": HTDemucs, "args": args, "kwargs": kwargs, "state": model.state_dict()},
               path)
